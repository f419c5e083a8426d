#!/usr/bin/env bash
# The app's start and idle footprint, as a user meets it: the built VexaDisk in a private X
# session (Xvfb + openbox + trayer, as the end-to-end tests run it) on a private session bus with
# a home of its own. Per run: start -> window mapped (seen from the X server), then at 10 s idle
# RSS, PSS and threads, then the CPU share over the next IDLE_SECONDS (60) of idle; once with
# the window open and once started in the tray only. Programs alternate run by run; medians of
# `runs` (7) warm runs follow one warm-up run per program. A cold start (an empty home: no QML or
# shader cache of ours) is measured separately, COLD_RUNS (3) times. KDE Partition Manager and
# udiskie are measured the same way where installed. Last, the CPU share while a busy spinner
# shows in a studio-sized window, under Qt Quick's software renderer and under Mesa's llvmpipe.
#
# "Window mapped" is the moment the X server reports the program's window (its frame) mapped: a
# small X client (vexadisk-map-watch) waits for that event. With POLL=1 the script instead looks
# for the window every 5 ms with xdotool, as it did before; each look starts xdotool processes,
# so the figure then includes up to one look's time (tens of ms, more on a busy machine). A
# tray-only start is always seen by looking (its icon is embedded, not mapped on the root).
#
# Usage: scripts/bench/app-start.sh [runs]
#   APP=/path/to/VexaDisk                                 the app measured (default: the build's)
#   BEFORE=/path/to/VexaDisk.app/Contents/MacOS/VexaDisk  also measures an earlier build
#   BEFORE_ENV="QSG_RHI_BACKEND=opengl"                   its environment (e.g. its old renderer)
#   IDLE_SECONDS=60 COLD_RUNS=3
#   NO_SPINNER=1  skips the spinner figures
#   WAKEUPS=1   after each warm run's CPU share, counts its idle wake-ups by cause over another
#               IDLE_SECONDS (scripts/bench/idle-wakeups.sh; strace, kept out of the CPU share)
#   SESSION=wayland  measures on a headless Wayland desktop instead (sway + waybar as the tray
#               host, scripts/bench/wayland-session.sh, everything as an unprivileged user): start
#               -> the compositor's "new window" event for the program's app_id (sway's IPC
#               subscription, no polling), then idle RSS and PSS at 10 s; the app picks its
#               platform itself. GNOME Disks (gnome-disks) is measured the same way where installed
#               (on a private UDisks2 where the machine has none on its system bus).
# Goals: start -> window <= 0.4 s warm, <= 1 s cold; idle RSS <= 100 MiB with the window,
# <= 60 MiB tray-only; <= 8 threads; 0 % CPU idle; <= 30 % of a CPU while a spinner shows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
app="${APP:-$build/VexaDisk.app/Contents/MacOS/VexaDisk}"
runs="${1:-7}"
idle="${IDLE_SECONDS:-60}"
cold_runs="${COLD_RUNS:-3}"
[ -x "$app" ] || { echo "build first: $app is missing" >&2; exit 1; }

if [ "${SESSION:-x11}" = wayland ]; then
  for tool in sway waybar swaymsg setpriv dbus-daemon gdbus python3; do
    command -v "$tool" >/dev/null || { echo "app-start.sh needs $tool" >&2; exit 1; }
  done
  # shellcheck source=wayland-session.sh
  source "$root/scripts/bench/wayland-session.sh"
  work="$(mktemp -d)"
  pids=()
  # shellcheck source=private-udisks.sh
  source "$root/scripts/bench/private-udisks.sh"
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    private_udisks_stop
    wait 2>/dev/null || true
    [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
  }
  trap cleanup EXIT
  wl_session_start "$work"
  if command -v gnome-disks >/dev/null; then
    private_udisks_start "$work"
    [ -z "$PRIVATE_UDISKS_BUS" ] ||
      WL_EXTRA_ENV="${WL_EXTRA_ENV:-} DBUS_SYSTEM_BUS_ADDRESS=$PRIVATE_UDISKS_BUS"
  fi
  # One run: prints "start_ms rss_mib pss_mib".
  wl_measure() { # name app_id command...
    local name="$1" app_id="$2"
    shift 2
    local home="$work/home"
    rm -f "$work/events"
    SWAYSOCK="$WL_SWAYSOCK" swaymsg -m -t subscribe '["window"]' >"$work/events" 2>/dev/null &
    local watcher=$!
    sleep 0.2
    local start pid mapped=""
    start="$(date +%s%N)"
    LANGUAGE=en WL_EXEC=1 wl_as_user "$@" >"$work/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 4000); do
      if grep -q "\"app_id\": \"$app_id\"" "$work/events" 2>/dev/null; then
        mapped="$(date +%s%N)"
        break
      fi
      sleep 0.0025
    done
    kill "$watcher" 2>/dev/null || true
    if [ -z "$mapped" ]; then
      echo "$name showed no window; its output:" >&2
      cat "$work/$name.log" >&2
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "nan nan nan"
      return
    fi
    sleep "$(awk -v ms=$(( 10000 - (mapped - start) / 1000000 )) 'BEGIN { print (ms > 0 ? ms / 1000 : 0) }')"
    local rss pss
    rss="$(awk '/^VmRSS/ { print $2 / 1024 }' "/proc/$pid/status")"
    pss="$(awk '/^Pss:/ { print $2 / 1024 }' "/proc/$pid/smaps_rollup")"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v s="$start" -v m="$mapped" -v r="$rss" -v p="$pss" \
      'BEGIN { printf "%.0f %.1f %.1f\n", (m - s) / 1e6, r, p }'
  }
  programs=("VexaDisk|com.corvanton.vexadisk|$app")
  if command -v gnome-disks >/dev/null; then
    programs+=("gnome-disks|gnome-disks|gnome-disks")
  else
    echo "GNOME Disks: not installed here, not measured" >&2
  fi
  for entry in "${programs[@]}"; do
    IFS='|' read -r label app_id command <<<"$entry"
    wl_measure "$label" "$app_id" $command >/dev/null # warm-up
  done
  for run in $(seq "$runs"); do
    for entry in "${programs[@]}"; do
      IFS='|' read -r label app_id command <<<"$entry"
      wl_measure "$label" "$app_id" $command >>"$work/$label.wl"
    done
  done
  echo "medians of $runs warm runs on sway (headless), window open"
  printf '%-16s %10s %10s %10s\n' program "start ms" "RSS MiB" "PSS MiB"
  for entry in "${programs[@]}"; do
    IFS='|' read -r label app_id command <<<"$entry"
    printf '%-16s' "$label"
    for column in 1 2 3; do
      printf ' %10s' "$(awk -v c="$column" '$c != "nan" { print $c }' "$work/$label.wl" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
    done
    echo
  done
  exit 0
fi

for tool in Xvfb openbox trayer xdotool dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "app-start.sh needs $tool" >&2; exit 1; }
done
[ -n "${NO_SPINNER:-}" ] || cmake --build "$build" --target vexadisk-spinner-bench >/dev/null
map_watch=""
if [ -z "${POLL:-}" ]; then
  cmake --build "$build" --target vexadisk-map-watch >/dev/null
  map_watch="$build/Sources/VexaDiskApp/vexadisk-map-watch"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# The private session: display, window manager, tray host, bus.
# shellcheck source=x11-session.sh
source "$root/scripts/bench/x11-session.sh"
x11_session_start "$work"
export QT_QPA_PLATFORM=xcb LANGUAGE=en
unset QT_QUICK_BACKEND QSG_RHI_BACKEND

now_ns() { date +%s%N; }
# A visible window of `pid` at least 200 pixels wide (the studio, not the tray icon).
studio_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    if [ "$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ { split($2, g, "x"); print g[1] }')" -ge 200 ] 2>/dev/null; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
any_window() { xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; }
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }

# A home for a program: its settings say whether it starts in the tray only.
make_home() { # dir tray(0|1)
  mkdir -p "$1/.config/CorvantOn" "$1/run" "$1/.cache"
  chmod 700 "$1/run"
  if [ "$2" = 1 ]; then
    local json='{"hideDockIcon":false,"startInMenuBarOnly":true,"autoEjectBeforeSleep":false,"showInternalDisks":true,"showDiskImages":true,"warnOnNTFSReadOnly":true,"defaultBenchmarkSizeMB":256}'
    cat >"$1/.config/CorvantOn/com.corvanton.vexadisk.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>com.corvanton.vexadisk.settings.v1</key><data>$(printf '%s' "$json" | base64 -w0)</data>
</dict></plist>
EOF
  fi
}

# One run: prints "start_ms rss_mib pss_mib threads cpu_percent".
measure() { # name mode(window|tray) home command...
  local name="$1" mode="$2" home="$3"
  shift 3
  local start pid mapped="" watcher="" watch_fd
  if [ "$mode" = window ] && [ -n "$map_watch" ]; then
    # The watcher listens before the program starts, and learns its process id once it runs.
    rm -f "$work/watch.in" "$work/watch.out"
    mkfifo "$work/watch.in"
    "$map_watch" 200 10000 <"$work/watch.in" >"$work/watch.out" 2>&1 &
    watcher=$!
    exec {watch_fd}>"$work/watch.in"
    for _ in $(seq 500); do grep -q ready "$work/watch.out" 2>/dev/null && break; sleep 0.01; done
  fi
  start="$(now_ns)"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  if [ -n "$watcher" ]; then
    echo "$pid" >&"$watch_fd"
    exec {watch_fd}>&-
    if wait "$watcher"; then
      mapped="$(tail -n 1 "$work/watch.out")"
    fi
  else
    for _ in $(seq 2000); do
      if { [ "$mode" = window ] && studio_window "$pid" >/dev/null; } ||
         { [ "$mode" = tray ] && any_window "$pid"; }; then
        mapped="$(now_ns)"
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.005
    done
  fi
  if [ -z "$mapped" ]; then
    echo "$name ($mode) showed no window; its output:" >&2
    cat "$work/$name.log" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "nan nan nan nan nan"
    return
  fi
  local left=$(( 10000 - (mapped - start) / 1000000 ))
  [ "$left" -gt 0 ] && sleep "$(awk -v ms="$left" 'BEGIN { print ms / 1000 }')"
  local rss pss threads ticks0 ticks1
  rss="$(awk '/^VmRSS/ { print $2 / 1024 }' "/proc/$pid/status")"
  pss="$(awk '/^Pss:/ { print $2 / 1024 }' "/proc/$pid/smaps_rollup")"
  threads="$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")"
  ticks0="$(cpu_ticks "$pid")"
  sleep "$idle"
  ticks1="$(cpu_ticks "$pid")"
  if [ -n "${WAKEUPS:-}" ] && [ "$idle" -gt 0 ]; then
    "$root/scripts/bench/idle-wakeups.sh" "$pid" "$idle" >>"$work/$name.wakeups" 2>&1 || true
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v s="$start" -v m="$mapped" -v r="$rss" -v p="$pss" -v t="$threads" \
      -v c=$(( ticks1 - ticks0 )) -v hz="$(getconf CLK_TCK)" -v i="$idle" \
      'BEGIN { printf "%.0f %.1f %.1f %d %s\n", (m - s) / 1e6, r, p, t,
               (i > 0 ? sprintf("%.2f", 100 * c / hz / i) : "nan") }'
}

# The programs: label, modes, command.
programs=("after|window tray|$app")
if [ -n "${BEFORE:-}" ]; then
  programs+=("before|window tray|env ${BEFORE_ENV:-} $BEFORE")
fi
peers_missing=()
if command -v partitionmanager >/dev/null; then
  programs+=("partitionmanager|window|partitionmanager")
else
  peers_missing+=("KDE Partition Manager")
fi
if command -v udiskie >/dev/null; then
  programs+=("udiskie|tray|udiskie --tray")
else
  peers_missing+=("udiskie")
fi

# Warm-up, then alternating warm runs in one home per program and mode.
for entry in "${programs[@]}"; do
  IFS='|' read -r label modes command <<<"$entry"
  for mode in $modes; do
    home="$work/home-$label-$mode"
    make_home "$home" "$([ "$mode" = tray ] && echo 1 || echo 0)"
    idle=0 measure "$label-$mode" "$mode" "$home" $command >/dev/null
  done
done
for run in $(seq "$runs"); do
  for entry in "${programs[@]}"; do
    IFS='|' read -r label modes command <<<"$entry"
    for mode in $modes; do
      measure "$label-$mode" "$mode" "$work/home-$label-$mode" $command >>"$work/$label-$mode.warm"
    done
  done
  echo "run $run of $runs done" >&2
done
# Cold: a fresh home each time (the window only; what a tray start builds is a subset).
for run in $(seq "$cold_runs"); do
  for entry in "${programs[@]}"; do
    IFS='|' read -r label modes command <<<"$entry"
    case " $modes " in *" window "*) ;; *) continue ;; esac
    home="$work/cold-$label-$run"
    make_home "$home" 0
    idle=0 measure "$label-cold" window "$home" $command >>"$work/$label.cold"
  done
done

median() { # column file
  awk -v c="$1" '$c != "nan" { print $c }' "$2" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "medians of $runs warm runs (idle CPU over ${idle} s); cold: $cold_runs runs in an empty home"
printf '%-22s %12s %12s %10s %10s %8s %10s\n' program "start ms" "cold ms" "RSS MiB" "PSS MiB" threads "CPU %"
for entry in "${programs[@]}"; do
  IFS='|' read -r label modes command <<<"$entry"
  for mode in $modes; do
    file="$work/$label-$mode.warm"
    cold="n/a"
    [ "$mode" = window ] && [ -f "$work/$label.cold" ] && cold="$(median 1 "$work/$label.cold")"
    printf '%-22s %12s %12s %10s %10s %8s %10s\n' "$label ($mode)" "$(median 1 "$file")" "$cold" \
      "$(median 2 "$file")" "$(median 3 "$file")" "$(median 4 "$file")" "$(median 5 "$file")"
  done
done
for peer in "${peers_missing[@]}"; do echo "$peer: not installed here, not measured"; done
for file in "$work"/*.wakeups; do
  [ -f "$file" ] || continue
  echo
  echo "idle wake-ups of $(basename "$file" .wakeups), run by run:"
  cat "$file"
done

[ -z "${NO_SPINNER:-}" ] || exit 0
echo
echo "CPU share while a busy spinner shows (studio-sized window, 10 s):"
spinner="$build/Sources/VexaDiskApp/vexadisk-spinner-bench"
for renderer in "QT_QUICK_BACKEND=software" "QSG_RHI_BACKEND=opengl LIBGL_ALWAYS_SOFTWARE=1"; do
  printf '  %-48s %s\n' "$renderer" "$(env $renderer "$spinner" 10 2>/dev/null || echo failed)"
done
printf '  %-48s %s\n' "(the app's own choice)" "$("$spinner" 10 2>/dev/null || echo failed)"
for renderer in "QT_QUICK_BACKEND=software" "QSG_RHI_BACKEND=opengl LIBGL_ALWAYS_SOFTWARE=1"; do
  printf '  %-48s %s\n' "$renderer, window closed" "$(env $renderer "$spinner" 10 closed 2>/dev/null || echo failed)"
done
