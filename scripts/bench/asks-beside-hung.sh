#!/usr/bin/env bash
# What the programs leave and take beside FUSE file systems that hang (their daemon takes every
# request and answers none: a caller killed while waiting stays in the kernel until the daemon
# answers or goes). The file systems are served by scripts/bench/harness/fuse-farm.py, made here.
#
#   1. Processes left after N disk lists (`diskutil list -plist`, each a program of its own)
#      beside a loop disk whose image lies on a hung file system. Goal: at most one, whatever N.
#   2. A lock scan (scanLocks and targetFacts, as the app runs them, through
#      vexadisk-measure-bench scan) of a folder on the root file system beside 500 and 2,000 hung
#      file systems, and beside 2,000 that answer, under a desktop's 1,024-descriptor limit
#      (prlimit --nofile=1024): its wall time, the most children it had at once, those left, and
#      what it told; each scan run twice (the second meets the first one's children still held).
#      Goal: a few children, the app's limit (90 s) never reached, never "does not answer" for
#      file systems that answer.
# Everything made here is undone on exit: the farm ended (every caller still waiting gets an
# error), the loop device detached, the mounts lazily unmounted.
# Needs root; run after scripts/build. VEXA_DISKUTIL names another build's disk tool.
#
#   scripts/bench/asks-beside-hung.sh [lists (10)] [counts ("500 2000")]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
tool="${VEXA_DISKUTIL:-$build/VexaDisk.app/Contents/Helpers/diskutil}"
lists="${1:-10}"
counts=(${2:-500 2000})
[ "$(id -u)" -eq 0 ] || { echo "asks-beside-hung.sh needs root (mounts, loop devices)" >&2; exit 1; }
[ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
cmake --build "$build" --target vexadisk-measure-bench -j "${VEXA_JOBS:-3}" >/dev/null
harness="$build/Sources/vexadisk-measure-bench"

work="$(mktemp -d /var/tmp/vexadisk-hung-bench.XXXXXX)"
chmod 700 "$work"
# The user's runtime folder, where the programs mark what they are still asking: our own.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
farm=""
loop=""
cleanup() {
  [ -z "$farm" ] || stop_farm
  if [ -n "$loop" ] && [ "$(cat "/sys/block/${loop#/dev/}/loop/backing_file" 2>/dev/null)" = "$work/farm/m0/disk.img" ]; then
    losetup -d "$loop" 2>/dev/null || true
  fi
  grep -o " $work/farm/m[0-9]* " /proc/self/mountinfo | while read -r point; do umount -l "$point" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

source "$root/scripts/bench/harness/fuse-farm.sh"

# Processes whose program is the file `$1`.
processes_of() {
  local count=0 exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && count=$((count + 1))
  done
  echo "$count"
}

echo "load before: $(uptime)"
echo
echo "## Disk lists beside a loop disk whose image lies on a hung file system"
echo
start_farm 1 4
loop="$(losetup --find --show --read-only "$work/farm/m0/disk.img")"
udevadm settle 2>/dev/null || true
kill -USR1 "$farm"
sleep 1.5 # what the kernel keeps of the file's attributes runs out
echo "| lists | disk-tool processes left | seconds of the last list |"
echo "|---:|---:|---:|"
for n in $(seq "$lists"); do
  start=$(date +%s.%N)
  "$tool" list -plist > /dev/null 2>&1 || true
  took=$(echo "$(date +%s.%N) - $start" | bc)
  printf '| %d | %d | %.1f |\n' "$n" "$(processes_of "$(readlink -f "$tool")")" "$took"
done
losetup -d "$loop" 2>/dev/null || true
loop=""
stop_farm

echo
echo "## A lock scan beside many FUSE file systems, under prlimit --nofile=1024"
echo
mkdir -p "$work/target"
echo "| file systems | run | seconds | most children at once | children left | told |"
echo "|---|---:|---:|---:|---:|---|"
for count in "${counts[@]}" answering; do
  if [ "$count" = answering ]; then
    n="${counts[-1]}"
    label="$n answering"
  else
    n="$count"
    label="$n hung"
  fi
  start_farm "$n"
  [ "$count" = answering ] || kill -USR1 "$farm"
  scan_rows "$label" "$work/target"
  stop_farm
done
echo
echo "load after: $(uptime)"
