#!/usr/bin/env bash
# Scan speed: median wall time of a full disk scan through vexadisk-cli (list --json: one tool
# run for the list, one per disk and kept volume) against `lsblk -J -O -b`, with 4 loop disks of
# 2 partitions attached. Goal: at most 3x lsblk. Needs root (loop devices); run after
# scripts/build. Usage: scripts/bench/scan.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
cli="$build/VexaDisk.app/Contents/MacOS/vexadisk-cli"
runs="${1:-21}"
[ "$(id -u)" -eq 0 ] || { echo "scan.sh needs root (loop devices)" >&2; exit 1; }
[ -x "$cli" ] || { echo "build first: $cli is missing" >&2; exit 1; }

work="$(mktemp -d)"
loops=()
cleanup() {
  for dev in "${loops[@]}"; do
    # Only our own devices: detach only while our image is still attached there.
    if grep -qs "^$work/" "/sys/block/${dev#/dev/}/loop/backing_file"; then
      partx -d "$dev" 2>/dev/null || true
      losetup -d "$dev" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

for i in 1 2 3 4; do
  img="$work/disk$i.img"
  truncate -s 64M "$img"
  printf 'label: gpt\nsize=24MiB, type=L\ntype=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q "$img"
  dev="$(losetup --find --show "$img")"
  loops+=("$dev")
  partx -a "$dev" 2>/dev/null || true
  for _ in $(seq 50); do [ -e "${dev}p2" ] && break; sleep 0.02; done
  mkfs.ext4 -q -F -L "bench$i" "${dev}p1"
  mkfs.exfat -L "BENCH$i" "${dev}p2" >/dev/null
done

median_ms() { # command...
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

"$cli" list --json >/dev/null # warm the caches once
lsblk -J -O -b >/dev/null
disks=$("$cli" list --json | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["count"], sum(len(x["volumes"]) for x in d["disks"]))')
cli_ms=$(median_ms "$cli" list --json)
lsblk_ms=$(median_ms lsblk -J -O -b)
ratio=$(awk -v a="$cli_ms" -v b="$lsblk_ms" 'BEGIN {printf "%.2f", a / b}')
echo "disks, volumes listed:          $disks"
echo "vexadisk-cli list --json:       ${cli_ms} ms (median of $runs)"
echo "lsblk -J -O -b:                 ${lsblk_ms} ms (median of $runs)"
echo "ratio:                          ${ratio}x (goal: at most 3x)"
