#!/usr/bin/env bash
# How many children the askers of one program have at once beside FUSE file systems that hang
# (their daemon takes every request and answers none: a child killed while waiting stays in the
# kernel until the daemon answers or goes), however many threads of the program ask at once.
# The file systems are served by scripts/bench/harness/fuse-farm.py, made here.
#
# For each N stalled file systems and M calls side by side (threads of one program, through
# vexadisk-measure-bench together): each call lists a folder holding a link into each stalled
# file system and follows the links (as the app's file chooser does), then scans that folder
# for locks (as the lock resolver does). Each row is run twice, each run a program of its own,
# the second beside the first one's children still held in the kernel (they are marked: asked
# once in all the user's programs).
# Reported: the wall time, the most children of the program's own at once (goal: never above
# the program's bound, 64, whatever N and M), those left a second after, the askers held in the
# kernel in all, earlier runs' included (goal: never more than one a stalled file system,
# however many runs), and what was told.
# Then a lock scan of a FUSE file system that answers, beside N stalled ones: goal, its holders
# (its own file system and those on its way are asked first), never "was not asked".
# Everything made here is undone on exit: the farm ended, the mounts lazily unmounted.
# Needs root; run after scripts/build.
#
#   scripts/bench/askers-bound.sh [stalled counts ("10 100 300")] [calls ("1 2 8")]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
counts=(${1:-10 100 300})
calls=(${2:-1 2 8})
[ "$(id -u)" -eq 0 ] || { echo "askers-bound.sh needs root (mounts)" >&2; exit 1; }
cmake --build "$build" --target vexadisk-measure-bench -j "${VEXA_JOBS:-3}" >/dev/null
harness="$build/Sources/vexadisk-measure-bench"
[ -x "$harness" ] || harness="$(find "$build" -name vexadisk-measure-bench -type f -perm -u+x | head -1)"

work="$(mktemp -d /var/tmp/vexadisk-askers-bench.XXXXXX)"
chmod 700 "$work"
# The user's runtime folder, where the programs mark what they are still asking: our own.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
farm=""
answering=""
cleanup() {
  [ -z "$farm" ] || stop_farm
  if [ -n "$answering" ]; then
    kill "$answering" 2>/dev/null || true
    wait "$answering" 2>/dev/null || true
    umount -l "$work/answering/m0" 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

source "$root/scripts/bench/harness/fuse-farm.sh"

echo "load before: $(uptime)"
echo
echo "| stalled | calls at once | run | seconds | most children at once | children left | held in all | told |"
echo "|---:|---:|---:|---:|---:|---:|---:|---|"
for n in "${counts[@]}"; do
  start_farm "$n"
  rm -rf "$work/links"
  mkdir -p "$work/links"
  for i in $(seq 0 $((n - 1))); do ln -s "$work/farm/m$i" "$work/links/to-m$i"; done
  kill -USR1 "$farm"
  sleep 1.5 # what the kernel keeps of the daemons' answers runs out
  for m in "${calls[@]}"; do
    for run in 1 2; do
      json="$(prlimit --nofile=1024 "$harness" together "$work/links" "$m")"
      python3 - "$n" "$m" "$run" "$json" <<'PY'
import json, sys
n, m, run, told = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
said = sorted(set(told["told"]))
print("| %s | %s | %s | %.1f | %d | %d | %d | %s |" % (n, m, run, told["ms"] / 1000,
                                                        told["mostChildren"], told["childrenLeft"],
                                                        told["heldInAll"], " / ".join(said)))
PY
    done
  done
  stop_farm
done
echo
echo "## A lock scan of a FUSE file system that answers, beside N stalled ones"
echo
mkdir -p "$work/answering"
mkfifo "$work/answering.ready"
python3 "$root/scripts/bench/harness/fuse-farm.py" "$work/answering" 1 > "$work/answering.ready" < /dev/null &
answering=$!
read -r _ < "$work/answering.ready"
rm -f "$work/answering.ready"
echo "| stalled | run | seconds | most children at once | children left | told |"
echo "|---:|---:|---:|---:|---:|---|"
for n in "${counts[@]}"; do
  start_farm "$n"
  kill -USR1 "$farm"
  sleep 1.5
  scan_rows "$n" "$work/answering/m0"
  stop_farm
done
echo
echo "load after: $(uptime)"
