# Sourced by the benchmarks that keep many FUSE file systems that never answer (fuse-farm.py),
# with $root (the checkout), $work (the benchmark's own folder) and $farm (empty) set.

# Starts a farm of `$1` file systems (m0 with an image of `$2` MiB when given) under
# $work/farm and waits until they are mounted.
start_farm() {
  mkdir -p "$work/farm"
  mkfifo "$work/farm.ready"
  prlimit --nofile=$(($1 + 64)) python3 "$root/scripts/bench/harness/fuse-farm.py" "$work/farm" "$@" \
    > "$work/farm.ready" < /dev/null &
  farm=$!
  read -r _ < "$work/farm.ready"
  rm -f "$work/farm.ready"
}

# Ends the farm and takes its mounts away.
stop_farm() {
  kill "$farm" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$farm" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$farm" 2>/dev/null || true
  wait "$farm" 2>/dev/null || true
  { grep -o " $work/farm/m[0-9]* " /proc/self/mountinfo || true; } | while read -r point; do umount -l "$point" 2>/dev/null || true; done
  farm=""
}

# Scans `$2` twice with the bench program `$harness` and prints one table row per scan, labelled
# `$1`: seconds, the most children at once, the children left, and what the scan told.
scan_rows() {
  local run=0 json
  prlimit --nofile=1024 "$harness" scan "$2" 2 | while read -r json; do
    run=$((run + 1))
    python3 - "$1" "$run" "$json" <<'PY'
import json, sys
label, run, told = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
print("| %s | %s | %.1f | %d | %d | %s |" % (label, run, told["ms"] / 1000, told["mostChildren"],
                                             told["childrenLeft"], told["told"]))
PY
  done
}
