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
