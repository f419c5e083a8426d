#!/usr/bin/env bash
# Median wall time of the disk tool's eject of an idle loop disk (no file system, mounted
# nowhere) and of an eject it refuses (an ext4 volume mounted here and in another mount
# namespace: one kept by an nsfs file, one a process sits in), alone and beside crowds of mount
# namespaces as busy machines have them: 100 namespaces kept by nsfs files, and 20 namespaces
# of 2,048 mounts each (processes sleeping in them). Each crowd is made in a mount namespace of
# its own without the machine's loop and FUSE mounts, and goes on exit with every loop disk,
# mount and process made here. Root only.
# VEXA_DISKUTIL names another build's disk tool (to compare with).
#
#   scripts/bench/eject-beside-namespaces.sh [runs (5)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
runs="${1:-5}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop devices, namespaces)" >&2; exit 1; }
tool="${VEXA_DISKUTIL:-}"
if [ -z "$tool" ]; then
  [ -f "$build/build.ninja" ] || "$root/scripts/build"
  cmake --build "$build" --target bundle -j "${VEXA_JOBS:-3}" >/dev/null
  tool="$(find "$build" -path '*Helpers*' -name diskutil -type f -perm -u+x | head -n1)"
fi
[ -x "$tool" ] || { echo "no disk tool found" >&2; exit 1; }
drop="$root/Tests/Support/drop-foreign-mounts.sh"
keep="$root/Tests/Support/keep-mount-namespace.sh"

work="$(mktemp -d /var/tmp/vexadisk-namespaces.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  umount -l "$work/keep/ns" 2>/dev/null || true
  umount -l "$work/keep" 2>/dev/null || true
  umount -l "$work/mnt" 2>/dev/null || true
  # Only loop devices that still read this script's images.
  for img in "$work"/*.img; do
    losetup --list --noheadings -O NAME -j "$img" 2>/dev/null | while read -r l; do
      losetup -d "$l" 2>/dev/null || true
    done
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a script in a mount namespace of its own (the machine's loop and FUSE mounts dropped)
# in the background; returns once it wrote "ready" to $work/ready.$n.
n=0
crowd() { # script args...
  n=$((n + 1))
  unshare --mount --propagation private /bin/sh -c '/bin/sh "$1" && shift && exec /bin/sh -c "$@"' \
    sh "$drop" "$@" >"$work/ready.$n" &
  pids+=("$!")
  until grep -q ready "$work/ready.$n" 2>/dev/null; do
    kill -0 "$!" 2>/dev/null || { echo "a crowd could not be made" >&2; exit 1; }
    sleep 0.05
  done
}

# Milliseconds one eject of `disk` takes (its status is checked against `want`).
eject_ms() { # disk want
  local start end status=0
  start=$(date +%s%N)
  "$tool" eject "$1" >/dev/null 2>&1 || status=$?
  end=$(date +%s%N)
  [ "$status" = "$2" ] || { echo "eject $1: status $status, not $2" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The refused disk: ext4, mounted here, in a namespace an nsfs file keeps, and in one a
# process sits in (made before the runs: older than the eject's grace for namespaces being
# set up).
truncate -s 32M "$work/kept.img"
kept="$(losetup --find --show "$work/kept.img")"
mkfs.ext4 -q -F "$kept"
mkdir -p "$work/mnt" "$work/keep" "$work/there" "$work/there2"
mount "$kept" "$work/mnt"
mount -t tmpfs vexa-keep "$work/keep"
mount --make-private "$work/keep"
touch "$work/keep/ns"
/bin/sh "$keep" "$work/keep/ns" '/bin/sh "$1" && /bin/mount "$2" "$3"' sh "$drop" "$kept" "$work/there"
crowd 'mount "$1" "$2" && echo ready && exec sleep 3600' sh "$kept" "$work/there2"
sleep 6

idle_runs() {
  for _ in $(seq "$runs"); do
    truncate -s 16M "$work/idle.img"
    local idle
    idle="$(losetup --find --show "$work/idle.img")"
    eject_ms "$idle" 0
  done | median
}
refused_runs() {
  for _ in $(seq "$runs"); do eject_ms "$kept" 4; done | median
}

echo "disk tool: $tool; median of $runs runs (ms)"
echo "| beside | idle disk | refused eject |"
echo "|---|---:|---:|"
echo "| nothing else | $(idle_runs) | $(refused_runs) |"

mkdir -p "$work/kept100"
crowd 'mount -t tmpfs kept "$1" && cd "$1" && for i in $(seq 100); do touch $i && /bin/sh "$2" $i || exit 1; done && echo ready && exec sleep 3600' \
  sh "$work/kept100" "$keep"
echo "| 100 namespaces kept by nsfs files | $(idle_runs) | $(refused_runs) |"

for i in $(seq 20); do
  mkdir -p "$work/many$i"
  crowd 'mount -t tmpfs many "$1" && cd "$1" && mkdir $(seq 11) && for i in $(seq 11); do mount --rbind . $i || exit 1; done && echo ready && exec sleep 3600' \
    sh "$work/many$i"
done
sleep 6
echo "| and 20 namespaces of 2,048 mounts | $(idle_runs) | $(refused_runs) |"
