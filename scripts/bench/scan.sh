#!/usr/bin/env bash
# Scan speed: median wall time of a full disk scan through vexadisk-cli (list --json: one run
# of the disk tool, whose list carries every node's info; a tool without that is asked in info
# runs, one about every disk and kept volume, one per identifier only with a tool that answers
# one identifier at a time) against `lsblk -J -O -b`,
# with 0, 4 and 12 extra loop disks of 2 partitions (ext4 and exFAT) attached by this script.
# The two commands alternate, so that both meet the same machine load. Goal: at most 3x lsblk
# at 12 extra disks. Needs root (loop devices); run after scripts/build.
# Usage: scripts/bench/scan.sh [runs (21)] [extra disk counts (0 4 12)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
cli="$build/VexaDisk.app/Contents/MacOS/vexadisk-cli"
runs="${1:-21}"
counts=(${2:-0 4 12})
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

source "$(dirname "${BASH_SOURCE[0]}")/harness/bench-disks.sh"

# Median wall time in ms of each of two commands (given as two quoted command lines), run
# alternately `runs` times each.
median_pair_ms() {
  python3 - "$runs" "$1" "$2" <<'PY'
import shlex, statistics, subprocess, sys, time
runs = int(sys.argv[1])
commands = [shlex.split(c) for c in sys.argv[2:]]
times = [[] for _ in commands]
for i in range(runs):
    order = range(len(commands)) if i % 2 == 0 else reversed(range(len(commands)))
    for k in order:
        t0 = time.perf_counter()
        subprocess.run(commands[k], stdout=subprocess.DEVNULL, check=True)
        times[k].append((time.perf_counter() - t0) * 1000)
print(" ".join(f"{statistics.median(t):.2f}" for t in times))
PY
}

echo "| extra loop disks | disks, volumes listed | tool runs | vexadisk-cli list --json ms | lsblk -J -O -b ms | ratio |"
echo "|---:|---:|---:|---:|---:|---:|"
attached=0
for want in "${counts[@]}"; do
  while [ "$attached" -lt "$want" ]; do attached=$((attached + 1)); add_disk "$attached"; done
  udevadm settle --timeout=5 2>/dev/null || true
  "$cli" list --json >/dev/null # warm the caches once
  lsblk -J -O -b >/dev/null
  listed=$("$cli" list --json | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["count"], sum(len(x["volumes"]) for x in d["disks"]))')
  # Tool runs of one listing: the list run (and info runs for a tool that needs them).
  tool_runs="?"
  if command -v strace >/dev/null; then
    tool_runs=$(strace -f -qq -e trace=execve -e signal=none "$cli" list --json 2>&1 >/dev/null |
      grep -c 'execve(".*/diskutil"' || true)
  fi
  read -r cli_ms lsblk_ms < <(median_pair_ms "$cli list --json" "lsblk -J -O -b")
  ratio=$(awk -v a="$cli_ms" -v b="$lsblk_ms" 'BEGIN {printf "%.2f", a / b}')
  echo "| $want | ${listed/ /, } | $tool_runs | $cli_ms | $lsblk_ms | ${ratio}x |"
done
echo "Medians of $runs alternating runs each; goal: at most 3x lsblk at 12 extra disks."
