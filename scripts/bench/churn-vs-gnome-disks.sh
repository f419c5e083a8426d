#!/usr/bin/env bash
# What the app costs, with its studio window open, while other programs' loop devices come and
# go, beside GNOME Disks under the same traffic. Both run at once in a private X session
# (Xvfb + openbox + trayer, as the end-to-end tests run the app), each with a home of its own,
# on the machine's UDisks2 or, where the system bus has none, on the private one of the UDisks2
# test bed. Figures:
#   - threads of each program once started and idle (after SETTLE_SECONDS, 10), with the app's
#     threads by name;
#   - CPU time of each over IDLE_SECONDS (20) of idle;
#   - CPU time of each over CHURN_SECONDS (60) of churn: scripts/bench/hotplug-churn.sh every
#     PERIOD (1) seconds, at most CYCLES (60) rounds, its short-lived loop disk held HOLD (1)
#     seconds, long enough to be listed; the most threads the app had meanwhile, and the most
#     of them in Qt's thread pool ("Thread (pooled)");
#   - the ratio of the two programs' CPU under churn.
# A program's CPU time counts its own threads and its helper processes it has waited for (the
# app runs its disk tool as a helper; GNOME Disks asks udisksd, whose CPU is shown beside where
# the private one runs). GNOME Disks (Debian package gnome-disk-utility) is installed when
# missing. Root only (loop devices).
#
# Usage: scripts/bench/churn-vs-gnome-disks.sh
#   APP=/path/to/VexaDisk   the app measured (default: the build's)
#   SETTLE_SECONDS=10 IDLE_SECONDS=20 CHURN_SECONDS=60 PERIOD=1 HOLD=1 CYCLES=60
#   KEEP=1                  keeps the work folder (logs)
# Goals: the app's CPU under churn <= 1.5 x GNOME Disks'; <= 8 threads with the window open and
# idle; the thread pool stays at 8 threads or fewer under churn.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
app="${APP:-$build/VexaDisk.app/Contents/MacOS/VexaDisk}"
settle="${SETTLE_SECONDS:-10}"
idle="${IDLE_SECONDS:-20}"
churn="${CHURN_SECONDS:-60}"
period="${PERIOD:-1}"
hold="${HOLD:-1}"
cycles="${CYCLES:-60}"
[ "$(id -u)" = 0 ] || { echo "churn-vs-gnome-disks.sh needs root" >&2; exit 1; }
[ -x "$app" ] || { echo "build first: $app is missing" >&2; exit 1; }
if ! command -v gnome-disks >/dev/null; then
  echo "installing GNOME Disks (gnome-disk-utility)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gnome-disk-utility \
    >/dev/null
fi
for tool in Xvfb openbox trayer xdotool xprop dbus-daemon gdbus losetup gnome-disks; do
  command -v "$tool" >/dev/null || { echo "churn-vs-gnome-disks.sh needs $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
churn_pid=""
cleanup() {
  [ -z "$churn_pid" ] || { kill "$churn_pid" 2>/dev/null || true; wait "$churn_pid" 2>/dev/null || true; }
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  private_udisks_stop
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
# shellcheck source=x11-session.sh
source "$root/scripts/bench/x11-session.sh"
# shellcheck source=private-udisks.sh
source "$root/scripts/bench/private-udisks.sh"
trap cleanup EXIT
x11_session_start "$work"
private_udisks_start "$work"
[ -z "$PRIVATE_UDISKS_BUS" ] || export DBUS_SYSTEM_BUS_ADDRESS="$PRIVATE_UDISKS_BUS"
export QT_QPA_PLATFORM=xcb LANGUAGE=en
unset QT_QUICK_BACKEND QSG_RHI_BACKEND

cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
# Only the helper processes waited for.
child_ticks() { awk '{ print $16 + $17 }' "/proc/$1/stat"; }
threads() { awk '/^Threads/ { print $2 }' "/proc/$1/status"; }
pooled() { cat /proc/"$1"/task/*/comm 2>/dev/null | grep -c '^Thread (pooled)$' || true; }
# The process named $2 among the descendants of $1 (the private udisksd), if any.
descendant() { # pid comm
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ]; then
      echo "$child"
      return 0
    fi
    descendant "$child" "$2" && return 0
  done
  return 1
}
start_program() { # name command...
  local name="$1" home="$work/home-$1"
  shift
  mkdir -p "$home/.config" "$home/.cache" "$home/run"
  chmod 700 "$home/run"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}
visible_window() { xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; }

start_program app "$app"
app_pid="${pids[-1]}"
start_program gnome-disks gnome-disks
disks_pid="${pids[-1]}"
for pid in "$app_pid" "$disks_pid"; do
  for _ in $(seq 300); do visible_window "$pid" && break; sleep 0.1; done
  visible_window "$pid" || { echo "process $pid showed no window" >&2; cat "$work"/*.log >&2; exit 1; }
done
udisksd_pid=""
[ -z "$PRIVATE_UDISKS_PID" ] || udisksd_pid="$(descendant "$PRIVATE_UDISKS_PID" udisksd || true)"
sleep "$settle"

echo "threads once idle (window open): app $(threads "$app_pid"), gnome-disks $(threads "$disks_pid")"
echo "the app's threads by name:"
cat /proc/"$app_pid"/task/*/comm | sort | uniq -c | sed 's/^/  /'

# CPU seconds of each over a stretch: prints "app app's-helpers gnome-disks udisksd".
measure() { # seconds
  local a0 h0 d0 u0=0 a1 h1 d1 u1=0 hz
  hz="$(getconf CLK_TCK)"
  a0="$(cpu_ticks "$app_pid")"
  h0="$(child_ticks "$app_pid")"
  d0="$(cpu_ticks "$disks_pid")"
  [ -z "$udisksd_pid" ] || u0="$(cpu_ticks "$udisksd_pid")"
  sleep "$1"
  a1="$(cpu_ticks "$app_pid")"
  h1="$(child_ticks "$app_pid")"
  d1="$(cpu_ticks "$disks_pid")"
  [ -z "$udisksd_pid" ] || u1="$(cpu_ticks "$udisksd_pid")"
  awk -v a=$(( a1 - a0 )) -v h=$(( h1 - h0 )) -v d=$(( d1 - d0 )) -v u=$(( u1 - u0 )) -v hz="$hz" \
    'BEGIN { printf "%.2f %.2f %.2f %.2f\n", a / hz, h / hz, d / hz, u / hz }'
}

read -r idle_app idle_helpers idle_disks idle_udisksd <<<"$(measure "$idle")"

HOLD="$hold" "$root/scripts/bench/hotplug-churn.sh" "$churn" "$period" "$cycles" \
  >"$work/churn.log" 2>&1 &
churn_pid=$!
# The most threads meanwhile, sampled every 0.2 s.
: >"$work/samples"
(
  while kill -0 "$churn_pid" 2>/dev/null; do
    echo "$(threads "$app_pid") $(pooled "$app_pid")" >>"$work/samples"
    sleep 0.2
  done
) &
sampler=$!
read -r churn_app churn_helpers churn_disks churn_udisksd <<<"$(measure "$churn")"
wait "$churn_pid" || true
churn_pid=""
wait "$sampler" 2>/dev/null || true
rounds_note="$(grep -c . "$work/churn.log" || true)"
max_threads="$(awk 'BEGIN { m = 0 } $1 > m { m = $1 } END { print m }' "$work/samples")"
max_pooled="$(awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print m }' "$work/samples")"

echo
printf '%-20s %10s %16s %12s %10s\n' "CPU seconds" app "of it helpers" gnome-disks "udisksd"
udisksd_label() { [ -n "$udisksd_pid" ] && echo "$1" || echo "n/a"; }
printf '%-20s %10s %16s %12s %10s\n' "idle, ${idle} s" "$idle_app" "$idle_helpers" "$idle_disks" "$(udisksd_label "$idle_udisksd")"
printf '%-20s %10s %16s %12s %10s\n' "churn, ${churn} s" "$churn_app" "$churn_helpers" "$churn_disks" "$(udisksd_label "$churn_udisksd")"
echo "ratio under churn (app / gnome-disks): $(awk -v a="$churn_app" -v d="$churn_disks" \
  'BEGIN { if (d > 0) printf "%.2f", a / d; else print "n/a (gnome-disks used no CPU)" }') (goal <= 1.5)"
echo "app threads under churn: at most $max_threads, of them in the thread pool at most $max_pooled (goal <= 8)"
echo "app threads after churn: $(threads "$app_pid"); gnome-disks: $(threads "$disks_pid")"
[ "$rounds_note" = 0 ] || { echo "churn notes:"; sed 's/^/  /' "$work/churn.log"; }
