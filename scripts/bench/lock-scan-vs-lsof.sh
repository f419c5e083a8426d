#!/usr/bin/env bash
# Median wall time of the lock resolver's scan of a busy mount point against a bare
# `lsof -nP +f -- <mount>` on the same path. The mount is ext4 on a loop device made here;
# holder processes keep many files open on it. Needs root.
# Then the lock screen over the same mount (offscreen, software rendering): the longest time
# its GUI thread stays away from the event loop while a scan runs, the list is shown and its
# first process is expanded, and the memory the app holds before and after.
# VEXA_STALL_BENCH names another build's vexadisk-lock-stall-bench (to compare with).
#
#   scripts/bench/lock-scan-vs-lsof.sh [holders (20)] [files per holder (100)] [runs (15)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
holders="${1:-20}"
files="${2:-100}"
runs="${3:-15}"

[ "$(id -u)" -eq 0 ] || { echo "run as root (loop device)" >&2; exit 1; }
[ -f "$build/build.ninja" ] || "$root/scripts/build"
cmake --build "$build" --target vexadisk-measure-bench -j "${VEXA_JOBS:-3}" >/dev/null
harness="$build/Sources/vexadisk-measure-bench"
stall="${VEXA_STALL_BENCH:-}"
if [ -z "$stall" ]; then
  cmake --build "$build" --target vexadisk-lock-stall-bench -j "${VEXA_JOBS:-3}" >/dev/null
  stall="$(find "$build" -name vexadisk-lock-stall-bench -type f -perm -u+x | head -n1)"
fi

work="$(mktemp -d /var/tmp/vexadisk-locks.XXXXXX)"
loop=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s 64M "$work/disk.img"
loop="$(losetup --find --show "$work/disk.img")"
mkfs.ext4 -q -F -N "$((holders * files + 1000))" "$loop"
mkdir -p "$work/mnt"
mount "$loop" "$work/mnt"
for h in $(seq "$holders"); do
  mkdir -p "$work/mnt/h$h"
  python3 -c '
import os, sys, time
folder, count = sys.argv[1], int(sys.argv[2])
os.chdir(folder)
held = [open(os.path.join(folder, "file %d.txt" % i), "w") for i in range(count)]
print("ready", flush=True)
time.sleep(3600)
' "$work/mnt/h$h" "$files" > "$work/ready$h" &
  pids+=("$!")
done
for h in $(seq "$holders"); do
  until grep -q ready "$work/ready$h" 2>/dev/null; do sleep 0.05; done
done

result="$("$harness" locks "$work/mnt" "$runs")"
python3 - "$holders" "$files" "$result" <<'PY'
import json, sys
holders, files = sys.argv[1], sys.argv[2]
r = json.loads(sys.argv[3])
print(f"busy mount: {holders} processes x {files} open files; {r['records']} records; "
      f"median of {r['runs']} alternating runs")
print("| run | median ms |")
print("|---|---:|")
print(f"| scanLocks | {r['scanMedianMs']:.1f} |")
print(f"| lsof -nP +f -- <mount> | {r['lsofMedianMs']:.1f} |")
print(f"| ratio | {r['scanMedianMs'] / r['lsofMedianMs']:.2f} |")
PY

stallResult="$(QT_QPA_PLATFORM=offscreen "$stall" "$work/mnt" 3 2>/dev/null | tail -n1)"
python3 - "$stallResult" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
print()
print(f"lock screen, {r['records']} records, {r['runs']} scans: GUI thread away from its event loop")
print("| measure | value |")
print("|---|---:|")
print(f"| longest stall, ms | {r['maxStallMs']:.0f} |")
print(f"| stalls over 50 ms | {r['stallsOver50ms']} |")
print(f"| longest while lsof runs and the list is built, ms | {r['scanMaxMs']:.0f} |")
print(f"| longest taking the list over and drawing it, ms | {r['showMaxMs']:.0f} |")
print(f"| longest opening the first process, ms | {r['expandMaxMs']:.0f} |")
print(f"| longest with nothing to do (the machine's load), ms | {r['idleMaxMs']:.0f} |")
print(f"| scan start to list shown (median), ms | {r['msUntilShown']:.0f} |")
print(f"| RSS before, MiB | {r['rssBeforeMiB']:.0f} |")
print(f"| RSS after, MiB | {r['rssAfterMiB']:.0f} |")
PY
