#!/usr/bin/env bash
# The studio window's memory: the app started in the tray (no window) under Xvfb + openbox +
# trayer, then the studio window opened, closed again, and reopened. Reports RSS and PSS
# (/proc/<pid>/smaps_rollup) after a tray-only start, with the window open, after the close
# (once the app's release delay has passed), after the reopen, and the times from the request
# (the desktop's Activate call, as a later launch makes it) to the window mapped: first open and
# reopen. Medians of the runs, each in a fresh home, display and session bus, with the app run as
# an unprivileged user. Once closed, the app asks the kernel to page out the Qt Quick libraries;
# the kernel does so only for files the user owns (or may write), and keeps pages another process
# maps: each run says how many other processes mapped Qt Quick at the close reading.
# Before the close every screen is visited (each tab through a vexadisk: URL handed to the
# running app, as a later launch or the desktop hands it, and the settings), and after the
# close the machine's disks churn (loop disks of the bench's own attached and detached, each a
# burst of udev and mount-table events) before the last reading.
# Goals: after the close within 10 MiB of the tray-only start and at or below udiskie's 61 MiB
# (RSS); no growth under churn; reopen under a second.
#
# With SESSION=wayland the same runs go on a headless Wayland desktop instead (sway with waybar
# as the tray host, scripts/bench/wayland-session.sh), the app choosing its platform itself as
# it does on a user's desktop; run both to compare (goal: Wayland within 10 MiB of X11, in the
# tray and with the window open).
#
# Usage: scripts/bench/studio-memory.sh [runs] [app]   (runs: 5; app: the build's VexaDisk)
# Environment: SETTLE (seconds to wait before each reading, default 5), RELEASE_WAIT (seconds
# after the close before the reading, default 13: the app's release delay of 10 s plus room), SMAPS_DIR (keep
# /proc/<pid>/smaps of each reading there, to see where the memory is), and any Qt variable
# (QT_QUICK_BACKEND, ...) passed on to the app as set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
runs="${1:-5}"
app="${2:-$build/VexaDisk.app/Contents/MacOS/VexaDisk}"
settle="${SETTLE:-5}"
release_wait="${RELEASE_WAIT:-13}"
title="VexaDisk — by CorvantOn"
bus_name="com.corvanton.vexadisk"
session="${SESSION:-x11}"

[ -x "$app" ] || { echo "build first: $app is missing" >&2; exit 1; }
tools=(Xvfb openbox trayer xdotool gdbus dbus-daemon setpriv python3)
[ "$session" = wayland ] && tools=(sway waybar swaymsg setpriv gdbus dbus-daemon python3)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
# shellcheck source=wayland-session.sh
source "$root/scripts/bench/wayland-session.sh"


now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# RSS and PSS of a process in KiB: "rss pss".
memory_kib() { # pid [reading name]
  [ -n "${SMAPS_DIR:-}" ] && [ -n "${2:-}" ] && cp "/proc/$1/smaps" "$SMAPS_DIR/$2.smaps"
  awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} END {print r, p}' "/proc/$1/smaps_rollup"
}
wait_for() { # seconds command...: true once the command succeeds
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
display_ready() { [ -S "/tmp/.X11-unix/X$1" ] && DISPLAY=":$1" xdotool getmouselocation >/dev/null 2>&1; }
studio_window() { xdotool search --onlyvisible --name "^${title}\$" | head -1; }
studio_shown() {
  if [ "$session" = wayland ]; then wl_app_id_mapped "$bus_name"; else [ -n "$(studio_window)" ]; fi
}
studio_gone() { ! studio_shown; }
activate() {
  local call=(gdbus call --session --dest "$bus_name" --object-path "/${bus_name//./\/}"
    --method org.freedesktop.Application.Activate '{}')
  wl_as_user "${call[@]}" >/dev/null
}
# Closes the studio window as its close button does.
close_studio() {
  if [ "$session" = wayland ]; then
    SWAYSOCK="$WL_SWAYSOCK" swaymsg "[app_id=\"$bus_name\"] kill" >/dev/null
  else
    xdotool windowactivate --sync "$(studio_window)" key --clearmodifiers ctrl+w >/dev/null 2>&1 || true
  fi
}
# Every screen of the studio: the tabs through the URLs a later launch hands over, then the
# settings through the menu's shortcut (X11).
visit_screens() {
  local tab
  for tab in drives locks flasher benchmark vaults; do
    wl_as_user gdbus call --session --dest "$bus_name" --object-path "/${bus_name//./\/}" \
      --method org.freedesktop.Application.Open "['vexadisk://$tab']" '{}' >/dev/null
    sleep 1
  done
  if [ "$session" != wayland ]; then
    xdotool windowactivate --sync "$(studio_window)" key --clearmodifiers ctrl+comma >/dev/null 2>&1 || true
    sleep 1
    xdotool key --clearmodifiers Escape >/dev/null 2>&1 || true
  fi
}
# Other programs' disk activity: loop disks of the bench's own attached and detached.
churn_disks() { # rounds
  local image="$work/churn.img" i node
  truncate -s 16M "$image"
  for i in $(seq "$1"); do
    node=$(losetup --find --show "$image") || return 1
    sleep 0.3
    losetup -d "$node"
    sleep 0.3
  done
  rm -f "$image"
}
# ms from the request to the window mapped.
open_studio_ms() {
  local t0; t0=$(now_ms)
  activate
  wait_for 30 studio_shown || { echo "the studio window does not map" >&2; return 1; }
  echo $(( $(now_ms) - t0 ))
}

pids=()
work=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  [ -n "$work" ] && rm -rf "$work"
  work=""
}
trap cleanup EXIT

# Xvfb, openbox and trayer: the X11 desktop of a run.
start_x11_desktop() { # work
  local work="$1"
  # A free display number: the first one whose server starts (another may take a number
  # between the check and the start).
  local display=""
  for n in $(seq 90 190); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    local xvfb=$!
    for _ in $(seq 400); do
      kill -0 "$xvfb" 2>/dev/null || break
      if display_ready "$n"; then display=$n; break; fi
      sleep 0.05
    done
    if [ -n "$display" ]; then pids+=("$xvfb"); break; fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  done
  [ -n "$display" ] || { echo "Xvfb does not start" >&2; return 1; }
  export DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANGUAGE=en
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 xdotool search --class trayer || { echo "trayer does not start" >&2; return 1; }
}

one_run() {
  work="$(mktemp -d)"
  mkdir -p "$work/home/.config/CorvantOn" "$work/run"
  chmod 700 "$work/run"
  # Started in the tray only: the app's settings in its defaults domain.
  python3 - "$work/home/.config/CorvantOn/com.corvanton.vexadisk.plist" <<'PY'
import json, plistlib, sys
settings = {"hideDockIcon": False, "startInMenuBarOnly": True, "autoEjectBeforeSleep": False,
            "showInternalDisks": True, "showDiskImages": True, "warnOnNTFSReadOnly": True,
            "defaultBenchmarkSizeMB": 256}
data = json.dumps(settings, separators=(",", ":")).encode()
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"com.corvanton.vexadisk.settings.v1": data}, f, fmt=plistlib.FMT_BINARY)
PY
  local desktop_env=""
  if [ "$session" = wayland ]; then
    # sway would tile the window to the whole screen; openbox on X11 gives it the size it asks
    # for. The same size on both, so that the two figures compare the app and not the window.
    WL_SWAY_CONFIG_EXTRA="for_window [app_id=\"$bus_name\"] floating enable" \
      wl_session_start "$work" || return 1
    HOME="$work/home"
  else
    start_x11_desktop "$work" || return 1
    wl_user_start "$work" || return 1
    desktop_env="DISPLAY=$DISPLAY XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb"
  fi
  # The app runs as a user's does, unprivileged and on that user's session bus: the kernel pages
  # a file out for its owner (or one who may write it) only, so as root the release after the
  # close would give back library pages a user's app cannot. The Qt variables of this shell go
  # to the app (its session starts from an empty one).
  LANGUAGE=en WL_EXEC=1 \
    WL_EXTRA_ENV="$desktop_env $(env | grep -E '^(QT|QSG)_' | grep -v '^QT_QPA_PLATFORM=' | tr '\n' ' ')" \
    wl_as_user "$app" >"$work/app.log" 2>&1 &
  local app_pid=$!
  pids+=("$app_pid")
  local tile="$HOME/.local/share/CorvantOn/SuiteTelemetry/LiveTiles/vexadisk.json"
  wait_for 60 test -e "$tile" || { echo "no first refresh; app said:" >&2; cat "$work/app.log" >&2; return 1; }
  studio_gone || { echo "the app did not start in the tray" >&2; return 1; }
  sleep "$settle"
  local tray open closed reopened open_ms reopen_ms
  tray=$(memory_kib "$app_pid" tray)
  open_ms=$(open_studio_ms)
  sleep "$settle"
  open=$(memory_kib "$app_pid" open)
  visit_screens
  sleep "$settle"
  local visited; visited=$(memory_kib "$app_pid" visited)
  close_studio
  wait_for 20 studio_gone || { echo "the studio window does not close" >&2; return 1; }
  sleep "$release_wait"
  closed=$(memory_kib "$app_pid" closed)
  # Pages of the Qt Quick libraries that another process maps too stay resident after the
  # close (the app gives back only its own): other Qt Quick programs running at that moment.
  local others; others=$(grep -l 'libQt6Quick\.so' /proc/[0-9]*/maps 2>/dev/null | grep -vc "^/proc/$app_pid/" || true)
  churn_disks "${CHURN:-30}" || return 1
  sleep "$release_wait"
  local churned; churned=$(memory_kib "$app_pid" churned)
  reopen_ms=$(open_studio_ms)
  sleep "$settle"
  reopened=$(memory_kib "$app_pid" reopened)
  echo "$tray $open $closed $reopened $open_ms $reopen_ms $others $visited $churned"
  cleanup
}

results=()
for run in $(seq "$runs"); do
  line=$(one_run)
  echo "run $run: $line (KiB rss/pss: tray, open, closed, reopened; ms: open, reopen; other Qt Quick processes at the close; KiB rss/pss: every screen visited, after churn)" >&2
  results+=("$line")
done

printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(int, line.split())) for line in sys.stdin if line.strip()]
med = lambda i: statistics.median(r[i] for r in rows)
mib = lambda k: "%.1f MiB" % (k / 1024)
names = [("tray-only start", 0), ("window open", 2), ("screens visited", 11), ("after close", 4),
         ("after churn", 13), ("after reopen", 6)]
print("medians of %d runs" % len(rows))
print("%-18s %12s %12s" % ("", "RSS", "PSS"))
for name, i in names:
    print("%-18s %12s %12s" % (name, mib(med(i)), mib(med(i + 1))))
diff = lambda a, b: statistics.median(r[a] - r[b] for r in rows)
print("%-18s %12s %12s" % ("close - tray", mib(diff(4, 0)), mib(diff(5, 1))))
print("%-18s %12s %12s" % ("churn - close", mib(diff(13, 4)), mib(diff(14, 5))))
print("open (first):      %d ms" % med(8))
print("reopen:            %d ms" % med(9))
print("runs with other Qt Quick processes at the close: %d of %d" % (sum(1 for r in rows if r[10] > 0), len(rows)))
print("goals: after close within 10 MiB of the tray-only start and at most 61 MiB RSS (udiskie);")
print("       no growth under churn; reopen under 1000 ms")
'
