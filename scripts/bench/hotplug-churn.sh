#!/usr/bin/env bash
# Device traffic of other programs, as a shared or busy machine has it, for measuring what an
# idle app pays for events that do not change its disk list. Every `period` seconds (2) until
# `seconds` (default: until stopped):
#   - a loop device is made and removed again without ever having a backing file;
#   - a short-lived loop disk is attached and detached a moment later (a tool probing an image;
#     HOLD seconds, 0.1 by default: one held longer than a burst is listed while it stays);
#   - a device-mapper device is made and removed on a loop disk this script keeps attached
#     (that one disk is listed: it is attached once at the start), where the kernel has
#     device mapper.
# Only loop devices and files this script made are touched; all go on exit. Root only.
#
# Usage: scripts/bench/hotplug-churn.sh [seconds] [period] [cycles]
#   cycles: at most this many rounds (default: no bound but the time)
#   e.g. scripts/bench/hotplug-churn.sh 1800 & WAKEUPS=1 scripts/bench/app-start.sh 3
#        HOLD=1 scripts/bench/hotplug-churn.sh 60 1 40
set -euo pipefail
seconds="${1:-0}"
period="${2:-2}"
cycles="${3:-0}"
hold="${HOLD:-0.1}"
[ "$(id -u)" = 0 ] || { echo "hotplug-churn.sh needs root" >&2; exit 1; }
for tool in losetup python3; do
  command -v "$tool" >/dev/null || { echo "hotplug-churn.sh needs $tool" >&2; exit 1; }
done
work="$(mktemp -d)"
base=""
short=""
mapper=0
mapping="vexa-churn-$$"
cleanup() {
  [ "$mapper" = 1 ] && dmsetup remove --noudevsync "$mapping" 2>/dev/null || true
  [ -n "$short" ] && detach_own "$short" "$work/short.img" 2>/dev/null || true
  [ -n "$base" ] && detach_own "$base" "$work/base.img" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM
truncate -s 16M "$work/base.img" "$work/short.img"
base="$(losetup -f --show "$work/base.img")"
sectors=$(( $(blockdev --getsz "$base") ))
command -v dmsetup >/dev/null && dmsetup version >/dev/null 2>&1 && mapper=1
[ "$mapper" = 1 ] || echo "no device mapper here: its events are left out" >&2

# Makes a loop device through /dev/loop-control and removes it again (never attached).
bare_loop() {
  python3 - <<'EOF'
import fcntl, os
LOOP_CTL_ADD, LOOP_CTL_REMOVE = 0x4C80, 0x4C81
fd = os.open("/dev/loop-control", os.O_RDWR)
try:
    # A number above every loop device in use, so that no one else's is touched.
    used = [int(n[4:]) for n in os.listdir("/sys/class/block") if n.startswith("loop") and n[4:].isdigit()]
    number = max(used, default=0) + 100
    try:
        fcntl.ioctl(fd, LOOP_CTL_ADD, number)
        fcntl.ioctl(fd, LOOP_CTL_REMOVE, number)
    except OSError:
        pass
finally:
    os.close(fd)
EOF
}

# Detaches loop device $1 only while its image is $2. A loop device held open keeps its image
# until the last close, so the device is held (fd 9) from the check to the detach: a device that
# another program detached and a third one took meanwhile is left alone, and said so.
detach_own() {
  exec 9<"$1" || return 0
  if [ "$(cat "/sys/block/${1#/dev/}/loop/backing_file" 2>/dev/null)" = "$2" ]; then
    losetup -d "$1" || echo "$(date +%T) $1: the detach failed" >&2
  else
    echo "$(date +%T) $1 was detached by another program" >&2
  fi
  exec 9<&-
}

start=$SECONDS
round=0
while { [ "$seconds" = 0 ] || [ $(( SECONDS - start )) -lt "$seconds" ]; } &&
  { [ "$cycles" = 0 ] || [ "$round" -lt "$cycles" ]; }; do
  round=$(( round + 1 ))
  bare_loop
  short="$(losetup -f --show "$work/short.img")"
  sleep "$hold"
  detach_own "$short" "$work/short.img"
  short=""
  if [ "$mapper" = 1 ]; then
    dmsetup create --noudevsync "$mapping" --table "0 $sectors linear $base 0"
    sleep 0.1
    dmsetup remove --noudevsync "$mapping"
  fi
  sleep "$period"
done
