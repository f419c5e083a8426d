#!/usr/bin/env bash
# What the app holds with its studio window open, beside GNOME Disks with its window open, on
# the two Wayland desktops: sway (headless, waybar as the tray host; wayland-session.sh) and
# GNOME (gnome-shell as a headless Wayland display server, its AppIndicator extension as the
# tray host), each desktop as its test harness starts it (Tests/Support/VexaTestWayland.*,
# VexaTestGnome.*). Both programs run at once as the desktop's unprivileged user, in one home,
# on the desktop's session bus, on the machine's UDisks2 or, where the system bus has none, on
# the private one of the UDisks2 test bed. Both windows float on sway (as on GNOME), so that
# both programs draw the size they ask for.
#
# Figures, per desktop: RSS and PSS (/proc/<pid>/smaps_rollup) of each program SETTLE seconds
# after its window mapped, medians of RUNS runs, and the ratio app / GNOME Disks (goal: at most
# 1.5 on both desktops); then, from the last run, what holds the app's memory: its resident
# mappings grouped (anonymous memory, and each file by name), the TOP largest, and the sum of
# the OpenGL stack among them (Mesa's drivers, LLVM, libEGL/libGL/libgbm and Qt's EGL
# integration).
#
# Usage: scripts/bench/memory-vs-gnome-disks.sh
#   APP=/path/to/VexaDisk   the app measured (default: the build's)
#   DESKTOPS="sway gnome"   the desktops measured, in turn
#   RUNS=3 SETTLE=8 TOP=12  runs per desktop, seconds before a reading, mappings listed
#   KEEP=1                  keeps the work folders (logs, the smaps of each reading)
# GNOME Disks (Debian package gnome-disk-utility) is installed when missing. Root only (the
# desktops run as another user; the test bed's UDisks2 needs root).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
app="${APP:-$build/VexaDisk.app/Contents/MacOS/VexaDisk}"
desktops="${DESKTOPS:-sway gnome}"
runs="${RUNS:-3}"
settle="${SETTLE:-8}"
top="${TOP:-12}"
bus_name="com.corvanton.vexadisk"
[ "$(id -u)" = 0 ] || { echo "memory-vs-gnome-disks.sh needs root" >&2; exit 1; }
[ -x "$app" ] || { echo "build first: $app is missing" >&2; exit 1; }
if ! command -v gnome-disks >/dev/null; then
  echo "installing GNOME Disks (gnome-disk-utility)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gnome-disk-utility \
    >/dev/null
fi
for tool in sway waybar swaymsg gnome-shell setpriv dbus-daemon gdbus python3 gnome-disks; do
  command -v "$tool" >/dev/null || { echo "memory-vs-gnome-disks.sh needs $tool" >&2; exit 1; }
done

# shellcheck source=wayland-session.sh
source "$root/scripts/bench/wayland-session.sh"
# shellcheck source=private-udisks.sh
source "$root/scripts/bench/private-udisks.sh"

pids=()
work=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  private_udisks_stop
  if [ -n "$work" ]; then
    if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
  fi
  work=""
}
trap cleanup EXIT

wait_for() { # seconds command...: true once the command succeeds
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
bus_has() { # name
  wl_as_user gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# The shell's script interface, opened by an extension of the bench's own that puts the shell
# in its "unsafe" mode, as the test harness does.
gnome_eval() { # script: prints the shell's answer
  wl_as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1" 2>/dev/null
}

# Started: out of the overview it opens with.
gnome_started() {
  gnome_eval "(() => { const Main = imports.ui.main; if (Main.layoutManager._startingUp) return false;
    Main.overview.hide(); return !Main.overview.visible; })()" | grep -q "true, 'true'"
}

gnome_session_start() { # work
  local work="$1" major access="vexa-bench-access@vexadisk.test"
  local indicator="ubuntu-appindicators@ubuntu.com"
  [ -d "/usr/share/gnome-shell/extensions/$indicator" ] ||
    { echo "GNOME Shell's AppIndicator extension is not installed" >&2; return 1; }
  wl_user_start "$work" || return 1
  major="$(gnome-shell --version | sed -n 's/.* \([0-9][0-9]*\)\.[0-9].*/\1/p')"
  mkdir -p "$WL_HOME/.config/glib-2.0/settings" "$WL_HOME/.local/share/gnome-shell/extensions/$access"
  printf "[org/gnome/shell]\nenabled-extensions=['%s', '%s']\n%s\n%s\n" "$indicator" "$access" \
    "disable-extension-version-validation=true" "welcome-dialog-last-shown-version='999'" \
    >"$WL_HOME/.config/glib-2.0/settings/keyfile"
  printf '{"uuid": "%s", "name": "Bench access", "description": "Opens the shell script interface.", "shell-version": ["%s"]}\n' \
    "$access" "$major" >"$WL_HOME/.local/share/gnome-shell/extensions/$access/metadata.json"
  printf '%s\n' "function init() {" \
    "    return { enable() { global.context.unsafe_mode = true; }," \
    "             disable() { global.context.unsafe_mode = false; } };" "}" \
    >"$WL_HOME/.local/share/gnome-shell/extensions/$access/extension.js"
  chown -R "$WL_UID:$WL_UID" "$WL_HOME"
  WL_DISPLAY=wayland-gnome
  # The private session bus stands in for the system bus too, so that the shell asks no
  # service of the machine's (logind).
  WL_EXEC=1 WL_EXTRA_ENV="DBUS_SYSTEM_BUS_ADDRESS=$WL_BUS LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=keyfile" \
    wl_as_user gnome-shell --headless --wayland --no-x11 --virtual-monitor 1600x1000 \
    --wayland-display "$WL_DISPLAY" >"$work/gnome-shell.log" 2>&1 &
  pids+=($!)
  if ! wait_for 60 test -S "$WL_RUN/$WL_DISPLAY" || ! wait_for 60 bus_has org.gnome.Shell; then
    echo "gnome-shell does not start:" >&2
    tail -20 "$work/gnome-shell.log" >&2
    return 1
  fi
  wait_for 60 gnome_started || { echo "gnome-shell does not take the bench's scripts" >&2; return 1; }
  wait_for 20 bus_has org.kde.StatusNotifierWatcher ||
    { echo "GNOME Shell's tray does not start" >&2; return 1; }
}

# Whether a window of the process `pid` is mapped on the desktop.
window_mapped() { # desktop pid
  if [ "$1" = gnome ]; then
    gnome_eval "global.get_window_actors().some(a => a.meta_window.get_pid() === $2)" |
      grep -q "true, 'true'"
  else
    SWAYSOCK="$WL_SWAYSOCK" swaymsg -t get_tree 2>/dev/null | grep -q "\"pid\": $2,"
  fi
}
memory_kib() { # pid: "rss pss"
  awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} END {print r, p}' "/proc/$1/smaps_rollup"
}

one_run() { # desktop: prints "app_rss app_pss disks_rss disks_pss"
  local desktop="$1" desktop_env
  trap cleanup EXIT # a run is a subshell of its own
  work="$(mktemp -d)"
  chmod 755 "$work"
  private_udisks_start "$work"
  local system_bus="${PRIVATE_UDISKS_BUS:-unix:path=/run/dbus/system_bus_socket}"
  if [ "$desktop" = gnome ]; then
    gnome_session_start "$work" || return 1
    desktop_env="XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile"
  else
    WL_SWAY_CONFIG_EXTRA='for_window [app_id=".*"] floating enable' wl_session_start "$work" || return 1
    desktop_env="XDG_CURRENT_DESKTOP=sway"
  fi
  # The Qt variables of this shell go to the app (the desktop's session starts from an empty
  # environment).
  LANGUAGE=en WL_EXEC=1 \
    WL_EXTRA_ENV="$desktop_env DBUS_SYSTEM_BUS_ADDRESS=$system_bus $(env | grep -E '^(QT|QSG)_' | grep -v '^QT_QPA_PLATFORM=' | tr '\n' ' ')" \
    wl_as_user "$app" >"$work/app.log" 2>&1 &
  local app_pid=$!
  pids+=("$app_pid")
  local tile="$WL_HOME/.local/share/CorvantOn/SuiteTelemetry/LiveTiles/vexadisk.json"
  wait_for 60 test -e "$tile" || { echo "the app does not start:" >&2; tail -20 "$work/app.log" >&2; return 1; }
  wl_as_user gdbus call --session --dest "$bus_name" --object-path "/${bus_name//./\/}" \
    --method org.freedesktop.Application.Activate '{}' >/dev/null
  wait_for 30 window_mapped "$desktop" "$app_pid" ||
    { echo "the studio window does not map" >&2; tail -20 "$work/app.log" >&2; return 1; }
  LANGUAGE=en WL_EXEC=1 WL_EXTRA_ENV="$desktop_env DBUS_SYSTEM_BUS_ADDRESS=$system_bus GDK_BACKEND=wayland" \
    wl_as_user gnome-disks >"$work/gnome-disks.log" 2>&1 &
  local disks_pid=$!
  pids+=("$disks_pid")
  wait_for 60 window_mapped "$desktop" "$disks_pid" ||
    { echo "GNOME Disks' window does not map:" >&2; tail -20 "$work/gnome-disks.log" >&2; return 1; }
  sleep "$settle"
  cp "/proc/$app_pid/smaps" "$work/app.smaps"
  echo "$(memory_kib "$app_pid") $(memory_kib "$disks_pid")"
  # What holds the app's memory, from the last run's reading.
  cp "$work/app.smaps" "${TMPDIR:-/tmp}/memory-vs-gnome-disks.$desktop.smaps"
  cleanup
}

# Resident memory of an smaps file by mapping: anonymous memory and each file by name, largest
# first; and the OpenGL stack's share.
mappings() { # smaps top
  python3 - "$1" "$2" <<'PY'
import collections, re, sys
rss = collections.Counter()
name = None
for line in open(sys.argv[1]):
    head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
    if head:
        name = head.group(1).strip() or "[anonymous]"
        continue
    if line.startswith("Rss:"):
        rss[name] += int(line.split()[1])
gl = re.compile(r"(dri/|_dri\.so|libLLVM|libEGL|libGLX|libGL\.|libGLdispatch|libgbm|libglapi|"
                r"libdrm|libwayland-egl|wayland-graphics-integration|libvulkan|libelf|libz3)")
total = sum(rss.values())
print("  %-64s %9s" % ("mapping (resident)", "RSS"))
for n, k in rss.most_common(int(sys.argv[2])):
    print("  %-64s %6.1f MiB" % (n[-64:], k / 1024))
glk = sum(k for n, k in rss.items() if gl.search(n))
print("  %-64s %6.1f MiB of %.1f MiB" % ("OpenGL stack (Mesa, LLVM, EGL, Qt's EGL integration)",
                                         glk / 1024, total / 1024))
PY
}

for desktop in $desktops; do
  results=()
  for run in $(seq "$runs"); do
    line=$(one_run "$desktop")
    echo "$desktop run $run: $line (KiB rss/pss: app, GNOME Disks)" >&2
    results+=("$line")
  done
  echo "== $desktop: medians of $runs runs, both windows open"
  printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(int, l.split())) for l in sys.stdin if l.strip()]
med = lambda i: statistics.median(r[i] for r in rows)
print("  %-14s %12s %12s" % ("", "RSS", "PSS"))
print("  %-14s %8.1f MiB %8.1f MiB" % ("app", med(0) / 1024, med(1) / 1024))
print("  %-14s %8.1f MiB %8.1f MiB" % ("GNOME Disks", med(2) / 1024, med(3) / 1024))
print("  %-14s %12.2f %12.2f   (goal: at most 1.5)" % ("app / Disks", med(0) / med(2), med(1) / med(3)))
'
  echo "  what holds the app's memory (last run):"
  mappings "${TMPDIR:-/tmp}/memory-vs-gnome-disks.$desktop.smaps" "$top"
  rm -f "${TMPDIR:-/tmp}/memory-vs-gnome-disks.$desktop.smaps"
done
