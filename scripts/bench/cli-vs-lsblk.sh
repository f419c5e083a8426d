#!/usr/bin/env bash
# The command-line tool against the system's own tools, side by side: the start of
# `vexadisk help` against `lsblk --version`, and `vexadisk list --json` against
# `lsblk -J -O -b` and against `lsblk -J -O -b` followed by `blkid` (both of ours and the pair
# read every disk's file system), with 0 and 12 extra loop disks of two partitions (ext4 and
# exFAT) made here from backing files in a temporary folder. The commands of one row run
# alternately, so that they meet the same machine load; each figure is the median of the runs.
# Goals: help within 2.5x lsblk --version; list at most 2x lsblk, and at or below lsblk + blkid.
# Needs root (loop devices); run after scripts/build. VEXA_CLI names another build's tool;
# VEXA_CLI_BEFORE names one more (an older build) whose figures run alongside, in a last column.
# A program that only starts QtCore, built here when a compiler is at hand, shows what Qt's own
# start costs against lsblk --version on this machine.
#
#   scripts/bench/cli-vs-lsblk.sh [runs (21)] [extra disk counts ("0 12")]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
cli="${VEXA_CLI:-$build/VexaDisk.app/Contents/MacOS/vexadisk-cli}"
runs="${1:-21}"
counts=(${2:-0 12})
[ "$(id -u)" -eq 0 ] || { echo "cli-vs-lsblk.sh needs root (loop devices)" >&2; exit 1; }
[ -x "$cli" ] || { echo "build first: $cli is missing" >&2; exit 1; }
[ "$runs" -ge 5 ] || { echo "runs: 5 or more" >&2; exit 1; }
before="${VEXA_CLI_BEFORE:-}"
[ -z "$before" ] || [ -x "$before" ] || { echo "VEXA_CLI_BEFORE: $before is missing" >&2; exit 1; }

work="$(mktemp -d /var/tmp/vexadisk-cli-bench.XXXXXX)"
loops=()
cleanup() {
  for dev in "${loops[@]}"; do
    # Only our own devices: detach only while our backing file is still attached there.
    if grep -qs "^$work/" "/sys/block/${dev#/dev/}/loop/backing_file"; then
      partx -d "$dev" 2>/dev/null || true
      losetup -d "$dev" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

source "$(dirname "${BASH_SOURCE[0]}")/harness/bench-disks.sh"

# Runs each of the given command sequences `runs` times, alternating their order, and prints
# the median wall time in ms of each. A sequence is one or more command lines joined by " ;; "
# and timed as one (each started directly, no shell in between). Exit statuses are not checked
# (blkid ends with 2 when it finds nothing).
medians_ms() {
  python3 - "$runs" "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
runs = int(sys.argv[1])
sequences = [[shlex.split(c) for c in s.split(" ;; ")] for s in sys.argv[2:]]
times = [[] for _ in sequences]
for seq in sequences:  # once each to warm the caches
    for argv in seq:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for i in range(runs):
    order = list(range(len(sequences)))
    if i % 2:
        order.reverse()
    for k in order:
        t0 = time.perf_counter()
        for argv in sequences[k]:
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[k].append((time.perf_counter() - t0) * 1000)
print(" ".join(f"{statistics.median(t):.2f}" for t in times))
PY
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

bare=""
if command -v c++ >/dev/null && pkg-config --exists Qt6Core 2>/dev/null; then
  printf '#include <QString>\n#include <cstdio>\nint main(int argc, char**) { std::puts(qPrintable(QString::number(argc))); }\n' \
    > "$work/bare.cpp"
  # shellcheck disable=SC2046
  c++ -O2 -std=c++20 -fPIC "$work/bare.cpp" -o "$work/bare-qtcore" $(pkg-config --cflags --libs Qt6Core) \
    2>/dev/null && bare="$work/bare-qtcore"
fi

echo "load before: $(uptime)"
echo
echo "| figure | ours ms | peer | peer ms | ratio | goal |${before:+ before ms | before ratio |}"
echo "|---|---:|---|---:|---:|---|${before:+---:|---:|}"
read -r ours peer old < <(medians_ms "$cli help" "lsblk --version" ${before:+"$before help"})
echo "| vexadisk help | $ours | lsblk --version | $peer | $(ratio "$ours" "$peer")x | <= 2.5x |${before:+ $old | $(ratio "${old:-0}" "$peer")x |}"
if [ -n "$bare" ]; then
  read -r ours peer < <(medians_ms "$bare" "lsblk --version")
  echo "| (a program that only starts QtCore) | $ours | lsblk --version | $peer | $(ratio "$ours" "$peer")x | |${before:+ | |}"
fi

attached=0
for want in "${counts[@]}"; do
  while [ "$attached" -lt "$want" ]; do attached=$((attached + 1)); add_disk "$attached"; done
  udevadm settle --timeout=5 2>/dev/null || true
  listed=$("$cli" list --json | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["count"])')
  read -r ours lsblk both old < <(medians_ms "$cli list --json" "lsblk -J -O -b" \
                                              "lsblk -J -O -b ;; blkid" ${before:+"$before list --json"})
  echo "| vexadisk list --json, $want extra loop disks ($listed listed) | $ours | lsblk -J -O -b | $lsblk | $(ratio "$ours" "$lsblk")x | <= 2x |${before:+ $old | $(ratio "${old:-0}" "$lsblk")x |}"
  echo "| vexadisk list --json, $want extra loop disks ($listed listed) | $ours | lsblk -J -O -b + blkid | $both | $(ratio "$ours" "$both")x | <= 1x |${before:+ $old | $(ratio "${old:-0}" "$both")x |}"
done
echo
echo "Medians of $runs alternating runs each."
echo "load after: $(uptime)"
