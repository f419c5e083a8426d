#!/usr/bin/env bash
# The disk list beside things that do not answer: `vexadisk list --json` and the disk tool's own
# `diskutil list -plist`, timed with 0, 1, 20 and 100 stalled things of two kinds, made here:
#   mounts: exFAT volumes mounted through mount.exfat-fuse from image files, their daemons
#           stopped (SIGSTOP: every request is left unread);
#   loops:  loop disks whose images lie on one such exFAT volume, its daemon stopped (the loop
#           device answers from sysfs; its status and its I/O wait on the daemon).
# Each figure is the median wall time of the runs, with the slowest run beside it. Goal: a few
# seconds whatever the count (the file systems and disks are asked side by side, each given
# about one deadline). Everything made here is undone on exit: daemons resumed, loop devices
# detached, volumes unmounted.
# Needs root (mounts, loop devices) and mount.exfat-fuse; run after scripts/build.
#
#   scripts/bench/list-beside-stalled.sh [runs (3)] [counts ("0 1 20 100")] [kinds ("mounts loops")]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
cli="${VEXA_CLI:-$build/VexaDisk.app/Contents/MacOS/vexadisk-cli}"
tool="${VEXA_DISKUTIL:-$build/VexaDisk.app/Contents/Helpers/diskutil}"
runs="${1:-3}"
counts=(${2:-0 1 20 100})
kinds=(${3:-mounts loops})
[ "$(id -u)" -eq 0 ] || { echo "list-beside-stalled.sh needs root (mounts, loop devices)" >&2; exit 1; }
[ -x "$cli" ] && [ -x "$tool" ] || { echo "build first: $cli or $tool is missing" >&2; exit 1; }
command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null ||
  { echo "needs mount.exfat-fuse and mkfs.exfat" >&2; exit 1; }

work="$(mktemp -d /var/tmp/vexadisk-stall-bench.XXXXXX)"
daemons=() # PIDs of the FUSE daemons started here
points=()  # their mount points
loops=()   # loop devices attached here
cleanup() {
  for pid in "${daemons[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  # Only our own devices: detached only while our image is still attached there (the images on
  # a volume first, then the volumes' own, set to go once their daemons let go of them).
  for pass in images volumes; do
    for dev in "${loops[@]}"; do
      file="$(cat "/sys/block/${dev#/dev/}/loop/backing_file" 2>/dev/null || true)"
      case "$file" in
        "$work"/*/*) [ "$pass" = images ] && losetup -d "$dev" 2>/dev/null || true ;;
        "$work"/*) [ "$pass" = volumes ] && losetup -d "$dev" 2>/dev/null || true ;;
      esac
    done
    [ "$pass" = images ] || break
    for point in "${points[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true; done
  done
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The PID of the FUSE daemon serving the volume mounted from the device `$1`.
daemon_of() {
  pgrep -f "mount.exfat-fuse $1 " | head -n 1
}

# Mounts a fresh exFAT volume of `$2` MiB named `$1` from an image file on a loop device (the
# FUSE driver takes block devices only); its daemon's PID goes to "daemons".
add_volume() { # name MiB
  local img="$work/$1.img" dir="$work/$1" dev
  truncate -s "$2M" "$img"
  mkfs.exfat -L "${1:0:11}" "$img" >/dev/null
  dev="$(losetup --find --show "$img")"
  loops+=("$dev")
  mkdir -p "$dir"
  mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1
  points+=("$dir")
  daemons+=("$(daemon_of "$dev")")
}

# Runs the commands `runs` times each, alternating; prints "median max" in ms of each.
medians_ms() {
  python3 - "$runs" "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
runs = int(sys.argv[1])
commands = [shlex.split(c) for c in sys.argv[2:]]
times = [[] for _ in commands]
for i in range(runs):
    order = list(range(len(commands)))
    if i % 2:
        order.reverse()
    for k in order:
        t0 = time.perf_counter()
        subprocess.run(commands[k], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[k].append((time.perf_counter() - t0) * 1000)
print(" ".join(f"{statistics.median(t):.0f} {max(t):.0f}" for t in times))
PY
}

echo "load before: $(uptime)"
echo
echo "| stalled | vexadisk list --json ms (max) | diskutil list -plist ms (max) | goal |"
echo "|---|---:|---:|---|"
for kind in "${kinds[@]}"; do
  stalled=()
  host=""
  made=0
  for want in "${counts[@]}"; do
    # Everything stopped so far is resumed while more is made (making asks the file systems).
    for pid in "${stalled[@]}"; do kill -CONT "$pid"; done
    if [ "$kind" = mounts ]; then
      while [ "${#stalled[@]}" -lt "$want" ]; do
        add_volume "s${#stalled[@]}" 4
        stalled+=("${daemons[-1]}")
      done
    else
      if [ "$want" -gt 0 ] && [ -z "$host" ]; then
        add_volume host 320
        host="$work/host"
        hostDaemon="${daemons[-1]}"
      fi
      while [ "$made" -lt "$want" ]; do
        truncate -s 2M "$host/img$made"
        loops+=("$(losetup --find --show "$host/img$made")")
        made=$((made + 1))
      done
      [ -z "$host" ] || stalled=("$hostDaemon")
    fi
    for pid in "${stalled[@]}"; do kill -STOP "$pid"; done
    # What a daemon last said of a name or a file's attributes holds for a second.
    [ "$want" -eq 0 ] || sleep 1.5
    read -r cliMs cliMax toolMs toolMax < <(medians_ms "$cli list --json" "$tool list -plist")
    echo "| $want $kind | $cliMs ($cliMax) | $toolMs ($toolMax) | a few seconds |"
  done
  for pid in "${stalled[@]}"; do kill -CONT "$pid"; done
done
echo
echo "Medians of $runs alternating runs each (slowest in brackets)."
echo "load after: $(uptime)"
