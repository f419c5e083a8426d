#!/usr/bin/env bash
# Wall time of flashing an image onto a loop disk with our writer (vexadisk-flash) against the
# tools people use instead, on the same disk, runs interleaved (the two sides swap which goes
# first each round); medians:
#   - plain image:  vexadisk-flash            vs  dd bs=4M oflag=direct conv=fsync
#   - .xz image:    vexadisk-flash decompress=xz    vs  xz -dc | dd (same dd, iflag=fullblock)
#                   and against                         xz -T0 -dc | dd (the same, every core)
#   - .zst image:   vexadisk-flash decompress=zstd  vs  zstd -dc | dd (same dd, iflag=fullblock)
# A dd after a pipe reads with iflag=fullblock: a pipe hands over what the decompressor has
# written so far, and without it dd would write (and, with oflag=direct, fail on) short blocks.
# The .xz image is made with xz -T0, in blocks, as images are published: what the writer and
# the second peer decode on every core.
# The image is partly compressible (zeros, random bytes and random text), as disk images are.
# The disk is blanked before every run (untimed) and its bytes are compared with the image
# after every run; a mismatch stops the bench. The loop disk's backing file is written through
# once first, so no run pays for filling holes in it. Everything lives in one temporary folder
# that is removed, with the loop device, on every exit path.
#
#   scripts/bench/flash-vs-dd.sh [image MiB (512)] [runs (5)] [vexadisk-flash (the build's)]
#
# Needs root (a loop device). Prints a table per image kind and the machine's load.
# Two settings let the same bench run on another disk (scripts/bench/flash-in-guest.sh runs it
# in a guest, onto an emulated USB stick):
#   VEXA_BENCH_DISK=/dev/sdX   a whole disk to write instead of a loop disk: EVERYTHING ON IT
#                              IS OVERWRITTEN; a disk with anything mounted is refused
#   VEXA_BENCH_IMAGES=<folder> image.img, image.img.xz (and image.img.zst) made already
# A kind whose image or decompressor is missing is left out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
size="${1:-512}"
runs="${2:-5}"
writer="${3:-}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop device)" >&2; exit 1; }
if [ -z "$writer" ]; then
  [ -f "$build/build.ninja" ] || "$root/scripts/build"
  cmake --build "$build" --target vexadisk-flash -j "${VEXA_JOBS:-3}" >/dev/null
  writer="$(find "$build" -path '*/Contents/Helpers/vexadisk-flash' -type f | head -n1)"
fi
[ -x "$writer" ] || { echo "no vexadisk-flash at '$writer'" >&2; exit 1; }

work="$(mktemp -d "${VEXA_BENCH_DIR:-/var/tmp}/vexadisk-flash.XXXXXX")"
images="${VEXA_BENCH_IMAGES:-$work}"
disk="${VEXA_BENCH_DISK:-}"
if [ -n "$disk" ]; then
  [ -b "$disk" ] || { echo "not a block device: $disk" >&2; exit 1; }
  if lsblk -nro MOUNTPOINT "$disk" | grep -q .; then
    echo "$disk has mounted volumes: not overwriting it" >&2
    exit 1
  fi
fi
loop=""
cleanup() {
  # Only the loop device that is still over our own file.
  if [ -n "$loop" ] && [ -z "$disk" ] && [ "$(cat "/sys/block/${loop#/dev/}/loop/backing_file" 2>/dev/null)" = "$work/disk.img" ]; then
    losetup -d "$loop" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bytes=$((size * 1024 * 1024))
if [ -z "${VEXA_BENCH_IMAGES:-}" ]; then
  "$root/scripts/bench/harness/flash-images.sh" "$images" "$size"
fi
[ "$(stat -c %s "$images/image.img")" -eq "$bytes" ] ||
  { echo "$images/image.img is not $size MiB" >&2; exit 1; }

if [ -n "$disk" ]; then
  loop="$disk"
else
  # The disk: the image and 16 MiB more, written through once.
  dd if=/dev/zero of="$work/disk.img" bs=4M count=$((size / 4 + 4)) status=none conv=fsync
  loop="$(losetup --find --show "$work/disk.img")"
fi

now() { date +%s%N; }
blank() { dd if=/dev/zero of="$loop" bs=4M count=$((size / 4 + 1)) oflag=direct status=none; }
verify() {
  cmp -s -n "$bytes" "$loop" "$images/image.img" || { echo "$1: the disk does not hold the image" >&2; exit 1; }
}
ours() { # <kind>
  case "$1" in
    plain) "$writer" if="$images/image.img" of="$loop" bs=4M ;;
    xz | xz-T0) "$writer" if="$images/image.img.xz" of="$loop" bs=4M decompress=xz size="$bytes" ;;
    zstd) "$writer" if="$images/image.img.zst" of="$loop" bs=4M decompress=zstd size="$bytes" ;;
  esac
}
peer() { # <kind>
  case "$1" in
    plain) dd if="$images/image.img" of="$loop" bs=4M oflag=direct conv=fsync status=none ;;
    xz) xz -dc "$images/image.img.xz" | dd of="$loop" bs=4M iflag=fullblock oflag=direct conv=fsync status=none ;;
    xz-T0) xz -T0 -dc "$images/image.img.xz" | dd of="$loop" bs=4M iflag=fullblock oflag=direct conv=fsync status=none ;;
    zstd) zstd -q -dc "$images/image.img.zst" | dd of="$loop" bs=4M iflag=fullblock oflag=direct conv=fsync status=none ;;
  esac
}
timed() { # <side> <kind>: prints the seconds
  blank
  local t0 t1
  t0="$(now)"
  "$1" "$2"
  t1="$(now)"
  verify "$1 $2"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

results=()
kinds=()
for kind in plain xz zstd; do
  case "$kind" in
    plain) [ -f "$images/image.img" ] && kinds+=(plain) ;;
    xz) [ -f "$images/image.img.xz" ] && command -v xz >/dev/null && kinds+=(xz xz-T0) ;;
    *) [ -f "$images/image.img.${kind/zstd/zst}" ] && command -v "$kind" >/dev/null && kinds+=("$kind") ;;
  esac
done
for kind in "${kinds[@]}"; do
  o=() p=()
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      o+=("$(timed ours "$kind")"); p+=("$(timed peer "$kind")")
    else
      p+=("$(timed peer "$kind")"); o+=("$(timed ours "$kind")")
    fi
  done
  results+=("$kind $(IFS=,; echo "${o[*]}") $(IFS=,; echo "${p[*]}")")
done

python3 - "$size" "$runs" "$(cat /proc/loadavg)" "${results[@]}" "$loop" <<'PY'
import statistics, sys
size, runs, load, rows, disk = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]
peers = {"plain": "dd bs=4M oflag=direct conv=fsync",
         "xz": "xz -dc \\| dd iflag=fullblock (same)",
         "xz-T0": "xz -T0 -dc \\| dd iflag=fullblock (same)",
         "zstd": "zstd -dc \\| dd iflag=fullblock (same)"}
print(f"flash {size} MiB onto {disk}; median of {runs} interleaved runs, bytes verified")
print("| image | ours s | peer | peer s | speed ours/peer |")
print("|---|---:|---|---:|---:|")
for row in rows:
    kind, ours, peer = row.split(" ")
    o = statistics.median(float(x) for x in ours.split(","))
    p = statistics.median(float(x) for x in peer.split(","))
    print(f"| {kind} | {o:.2f} | {peers[kind]} | {p:.2f} | {p / o:.2f}x |")
print(f"load average (1, 5, 15 min): {' '.join(load.split()[:3])}")
PY
