# Sourced by the bench scripts: GNOME Disks does not start without UDisks2 on the system bus.
# Where the machine has none (a container, CI), the programs compared get the private one of the
# UDisks2 test bed (Tests/Support/udisks-testbed.sh) in namespaces of its own.
#
#   private_udisks_start WORK   where the system bus has no UDisks2, starts the bed under WORK
#                               and sets PRIVATE_UDISKS_BUS (the address of its system bus) and
#                               PRIVATE_UDISKS_PID (its first process: killing it with SIGKILL
#                               takes the bed's daemons with it); else leaves both empty
#   private_udisks_stop         ends the bed, if one was started
PRIVATE_UDISKS_BUS=""
PRIVATE_UDISKS_PID=""

private_udisks_start() { # work
  local bed="$1/udisks"
  gdbus introspect --system --dest org.freedesktop.UDisks2 \
    --object-path /org/freedesktop/UDisks2 >/dev/null 2>&1 && return 0
  mkdir -p "$bed/bed" "$bed/root/polkit-actions"
  chmod 755 "$bed" "$bed/bed"
  unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
    "$root/Tests/Support/udisks-testbed.sh" "$bed/bed" "$bed/root" >"$bed/log" 2>&1 &
  PRIVATE_UDISKS_PID=$!
  for _ in $(seq 300); do
    [ -e "$bed/bed/ready" ] || [ -e "$bed/bed/failed" ] && break
    sleep 0.1
  done
  if [ -e "$bed/bed/ready" ]; then
    PRIVATE_UDISKS_BUS="unix:path=$bed/bed/system_bus_socket"
    echo "no UDisks2 on the system bus: the programs use a private one" >&2
  else
    echo "no UDisks2 on the system bus, and the private one did not start" >&2
  fi
}

private_udisks_stop() {
  # unshare ignores SIGTERM; its death takes the bed's daemons with it.
  [ -z "$PRIVATE_UDISKS_PID" ] || kill -KILL "$PRIVATE_UDISKS_PID" 2>/dev/null || true
}
