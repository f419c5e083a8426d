#!/bin/sh
# Lazily unmounts, in the mount namespace it runs in, every mount of a loop device, every FUSE
# mount and every overlay but the root. A new mount namespace starts as a copy of the machine's
# mounts (the root's propagation is private here), and a copy of another program's loop or FUSE
# mount keeps that volume's device busy until the namespace ends: its partitions cannot be
# removed and its loop device is not freed; a copy of an overlay keeps the file systems under
# its folders, and one whose folders cannot be placed keeps every volume from being told free.
# Tests that make a mount namespace of their own run this in it first.
#
# A mountinfo line: id parent major:minor root mount-point options [optional fields...] -
# type source super-options. Without optional fields (a private mount) the separator follows
# the options directly. Mount points write blanks, tabs, line breaks and backslashes as \ooo;
# printf's %b reads \0ooo. The innermost mounts go first. Mounts whose source is the first
# argument, when one is given, stay.
keep="${1:-}"
tac /proc/self/mountinfo | while read -r _ _ majmin _ point _ rest; do
  rest=" $rest"
  source="${rest#* - }"
  fstype="${source%% *}"
  device="${source#* }"
  device="${device%% *}"
  [ -n "$keep" ] && [ "$device" = "$keep" ] && continue
  # A loop device (or a partition of one) mounted through a node of another name is told by
  # the device the kernel gives the mount, not by the source's text.
  case "$(readlink "/sys/dev/block/$majmin" 2>/dev/null)" in
  */block/loop*) fstype=loop device=/dev/loop ;;
  esac
  [ "$fstype" = overlay ] && [ "$point" = / ] && continue
  case "$fstype:$device" in
  fuse*:* | *:/dev/loop* | overlay:*)
    umount -l "$(printf '%b' "$(printf '%s' "$point" | sed 's/\\\([0-7][0-7][0-7]\)/\\0\1/g')")" \
      2>/dev/null
    ;;
  esac
done
exit 0
