#!/bin/sh
# Runs an eject of a loop disk that must wait for a slow write-back, and watches it (see
# VexaSlowLoopDisk.h):
#
#   watch-eject.sh <out folder> <loop device> <image> <eject command> [<argument>...]
#
# The command's standard output and error go to <out>/eject.out and <out>/eject.err, its status
# to <out>/status, how long it ran (in milliseconds) to <out>/took. <out>/armed.early is made
# when, while the command runs, the loop device over <image> is set to detach itself (autoclear)
# while its ext4 file system is still there. The loop device is looked at before the file
# system: a file system still there after the detach was armed was there when it was armed.
out=$1 dev=$2 image=$3
shift 3
name=${dev##*/}
started=$(date +%s%N)
"$@" >"$out/eject.out" 2>"$out/eject.err" &
eject=$!
while kill -0 $eject 2>/dev/null; do
  if [ "$(cat "/sys/block/$name/loop/autoclear" 2>/dev/null)" = 1 ] &&
    [ "$(cat "/sys/block/$name/loop/backing_file" 2>/dev/null)" = "$image" ] &&
    [ -e "/sys/fs/ext4/$name" ]; then
    : >"$out/armed.early"
  fi
  sleep 0.05
done
wait $eject
echo $? >"$out/status"
echo $((($(date +%s%N) - started) / 1000000)) >"$out/took"
