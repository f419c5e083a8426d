# Sourced by the bench scripts: a private X session as the end-to-end tests run one (Xvfb,
# openbox, trayer as the tray host) on a session bus of its own.
#
#   x11_session_start WORK   starts it under folder WORK (made by the caller); exports DISPLAY
#                            and DBUS_SESSION_BUS_ADDRESS; adds its pids to `pids`
x11_session_start() { # work
  local work="$1" number displayfd bus_pid
  mkfifo "$work/display"
  exec {displayfd}<>"$work/display"
  Xvfb -displayfd "$displayfd" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 10 number <&"$displayfd" || { echo "Xvfb does not start" >&2; return 1; }
  export DISPLAY=":$number"
  eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 |
    { read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address'; bus_pid=$pid"; })"
  pids+=("$bus_pid")
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}
