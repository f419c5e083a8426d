# Sourced by the bench scripts that list disks. add_disk N attaches one more loop disk of 64 MiB
# (GPT: an ext4 "benchN" and an exFAT "BENCHN" partition) from an image in "$work", and adds its
# node to the caller's "loops" array, which the caller detaches on exit.
add_disk() { # number
  local img="$work/disk$1.img" dev
  truncate -s 64M "$img"
  printf 'label: gpt\nsize=24MiB, type=L\ntype=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q "$img"
  dev="$(losetup --find --show "$img")"
  loops+=("$dev")
  partx -a "$dev" 2>/dev/null || true
  for _ in $(seq 100); do [ -e "${dev}p2" ] && break; sleep 0.02; done
  mkfs.ext4 -q -F -L "bench$1" "${dev}p1"
  mkfs.exfat -L "BENCH$1" "${dev}p2" >/dev/null
}
