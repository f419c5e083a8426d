# Sourced by the bench scripts: a headless Wayland desktop. sway (headless backend, pixman
# renderer, no XWayland) with waybar as the tray's StatusNotifierItem host, on a session bus of
# its own. sway refuses to run as root, so the desktop and every program in it run as an
# unprivileged user (WL_UID, default 65534) with a runtime folder and home of their own.
#
#   wl_session_start WORK   starts it under folder WORK (made by the caller); sets WL_RUN,
#                           WL_DISPLAY, WL_SWAYSOCK, WL_BUS, WL_HOME; adds its pids to `pids`
#   wl_user_start WORK      only the user's runtime folder, home and session bus (WL_RUN,
#                           WL_HOME, WL_BUS), for a program of that user on another display
#   wl_as_user CMD...       runs CMD as that user inside the session; started in the
#                           background as `WL_EXEC=1 wl_as_user CMD &`, $! is CMD's own pid
#   wl_app_id_mapped ID     true once a toplevel with app_id ID is mapped
# WL_SWAY_CONFIG_EXTRA, when set, is added to sway's configuration.
WL_UID="${WL_UID:-65534}"

wl_as_user() {
  ${WL_EXEC:+exec} setpriv --reuid="$WL_UID" --regid="$WL_UID" --clear-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$WL_HOME" XDG_RUNTIME_DIR="$WL_RUN" \
    WAYLAND_DISPLAY="$WL_DISPLAY" SWAYSOCK="$WL_SWAYSOCK" DBUS_SESSION_BUS_ADDRESS="$WL_BUS" \
    XDG_SESSION_TYPE=wayland LANG="${LANG:-C.UTF-8}" LANGUAGE="${LANGUAGE:-}" \
    ${WL_EXTRA_ENV:-} "$@"
}

# The user's runtime folder, home (WORK/home, made over to the user) and session bus.
wl_user_start() { # work
  local work="$1"
  WL_RUN="$work/wl-run"
  WL_HOME="$work/home"
  mkdir -p "$WL_RUN" "$WL_HOME"
  chmod 700 "$WL_RUN"
  chown -R "$WL_UID:$WL_UID" "$WL_RUN" "$WL_HOME"
  chmod 755 "$work"
  local address_file="$work/bus-address"
  : >"$address_file"
  chown "$WL_UID:$WL_UID" "$address_file"
  WL_DISPLAY="" WL_SWAYSOCK="" WL_BUS=""
  setpriv --reuid="$WL_UID" --regid="$WL_UID" --clear-groups \
    dbus-daemon --session --nofork --nopidfile --print-address=1 >"$address_file" 2>/dev/null &
  pids+=($!)
  local i
  for i in $(seq 200); do [ -s "$address_file" ] && break; sleep 0.025; done
  WL_BUS="$(head -1 "$address_file")"
  [ -n "$WL_BUS" ] || { echo "the session bus does not start" >&2; return 1; }
}

wl_session_start() { # work
  local work="$1"
  wl_user_start "$work" || return 1
  cat >"$work/sway.config" <<CONFIG
output HEADLESS-1 resolution 1600x1000 position 0 0
xwayland disable
${WL_SWAY_CONFIG_EXTRA:-}
CONFIG
  printf '{"layer":"top","position":"top","height":26,"modules-right":["tray"],"tray":{"spacing":8}}\n' \
    >"$work/waybar.json"
  chmod 644 "$work/sway.config" "$work/waybar.json"
  local i
  # sway names its socket itself (wayland-1 in the runtime folder).
  setpriv --reuid="$WL_UID" --regid="$WL_UID" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$WL_HOME" XDG_RUNTIME_DIR="$WL_RUN" \
    DBUS_SESSION_BUS_ADDRESS="$WL_BUS" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman sway -c "$work/sway.config" >"$work/sway.log" 2>&1 &
  pids+=($!)
  for i in $(seq 400); do
    WL_DISPLAY="$(cd "$WL_RUN" && ls wayland-* 2>/dev/null | grep -v lock | head -1 || true)"
    WL_SWAYSOCK="$(ls "$WL_RUN"/sway-ipc.*.sock 2>/dev/null | head -1 || true)"
    [ -n "$WL_DISPLAY" ] && [ -n "$WL_SWAYSOCK" ] && break
    sleep 0.025
  done
  [ -n "$WL_DISPLAY" ] && [ -n "$WL_SWAYSOCK" ] || { echo "sway does not start" >&2; return 1; }
  WL_EXEC=1 wl_as_user waybar -c "$work/waybar.json" >"$work/waybar.log" 2>&1 &
  pids+=($!)
  # waybar's tray is up once it owns the watcher's name.
  for i in $(seq 400); do
    wl_as_user gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null |
      grep -q true && return 0
    sleep 0.025
  done
  echo "waybar's tray does not start" >&2
  return 1
}

wl_app_id_mapped() { # app_id
  SWAYSOCK="$WL_SWAYSOCK" swaymsg -t get_tree 2>/dev/null | grep -q "\"app_id\": \"$1\""
}
