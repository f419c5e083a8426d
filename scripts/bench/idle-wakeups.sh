#!/usr/bin/env bash
# The wake-ups of a running program while it should be idle, by thread and by cause: each time a
# thread that waited (poll, ppoll, epoll, select, futex) woke up. Causes: a timer (the wait timed
# out), a file descriptor that became ready (named by what it is: the kernel's device events,
# the mount table, inotify, the X server, D-Bus, the event loop's own wake-up), or another thread
# (futex). Also counts the device events the program received and whether loop devices came or
# went meanwhile, so that wake-ups of the machine's own hot-plug traffic stand apart from the
# program's own timers.
#
# Usage: scripts/bench/idle-wakeups.sh PID [seconds]      (root, or ptrace allowed; strace)
# app-start.sh runs it for each idle app when WAKEUPS=1.
set -euo pipefail
pid="$1"
seconds="${2:-60}"
command -v strace >/dev/null || { echo "idle-wakeups.sh needs strace" >&2; exit 1; }
[ -d "/proc/$pid" ] || { echo "no process $pid" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What each descriptor is, and each thread's name, before and after (threads may come and go).
describe() {
  for fd in /proc/"$pid"/fd/*; do
    printf '%s %s\n' "${fd##*/}" "$(readlink "$fd" 2>/dev/null || echo '?')"
  done >>"$work/fds"
  for task in /proc/"$pid"/task/*; do
    printf '%s %s\n' "${task##*/}" "$({ tr ' ' '_' <"$task/comm"; } 2>/dev/null || echo '?')"
  done >>"$work/threads"
}
loops() { losetup -l -n -O NAME,BACK-FILE 2>/dev/null | sort; }
describe
loops >"$work/loops0"
cat /proc/net/netlink >"$work/netlink"
load0="$(cut -d' ' -f1-3 /proc/loadavg)"
timeout -s INT "$seconds" strace -f -tt -T -qq -p "$pid" -o "$work/trace" \
  -e trace=poll,ppoll,epoll_wait,epoll_pwait,select,pselect6,futex,recvmsg,restart_syscall \
  2>/dev/null || true
describe
loops >"$work/loops1"
load1="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$seconds" "$load0" "$load1" <<'EOF'
import collections, re, sys
work, seconds, load0, load1 = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]

uevent_inodes = set()
for line in open(f"{work}/netlink").read().splitlines()[1:]:
    f = line.split()
    if len(f) > 9 and f[1] == "15":  # NETLINK_KOBJECT_UEVENT
        uevent_inodes.add(f[-1])
fds = {}
for line in open(f"{work}/fds"):
    fd, _, target = line.rstrip("\n").partition(" ")
    m = re.match(r"socket:\[(\d+)\]", target)
    if m and m.group(1) in uevent_inodes:
        kind = "device events (netlink)"
    elif "inotify" in target:
        kind = "inotify (device nodes written)"
    elif target.endswith("mountinfo") or target.endswith("/mounts"):
        kind = "mount table"
    elif "eventfd" in target:
        kind = "event loop wake-up (eventfd)"
    elif target.startswith("socket:"):
        kind = "socket (X server, D-Bus)"
    elif target.startswith("pipe:"):
        kind = "pipe"
    else:
        kind = target
    fds.setdefault(fd, kind)
names = {}
for line in open(f"{work}/threads"):
    tid, _, name = line.rstrip("\n").partition(" ")
    names.setdefault(tid, name)

pending = {}
wakeups = collections.Counter()
events = 0
call = re.compile(r"^(\d+)\s+\S+\s+(.*)$")
for line in open(f"{work}/trace"):
    m = call.match(line)
    if not m:
        continue
    tid, rest = m.groups()
    if rest.endswith("<unfinished ...>"):
        pending[tid] = rest
        continue
    r = re.match(r"<\.\.\. (\w+) resumed>(.*)", rest)
    if r:
        rest = pending.pop(tid, r.group(1) + "(") + r.group(2)
    name = rest.split("(", 1)[0]
    took = re.search(r"<([\d.]+)>\s*$", rest)
    took = float(took.group(1)) if took else 0.0
    if name == "recvmsg" and "AF_NETLINK" in rest and "= -1" not in rest:
        events += 1
        continue
    if name in ("poll", "ppoll", "epoll_wait", "epoll_pwait", "select", "pselect6"):
        if took < 0.0002:  # it did not sleep
            continue
        ready = re.findall(r"\{fd=(\d+), revents=", rest)
        causes = {fds.get(fd, "a descriptor opened meanwhile (a helper's pipe)")
                  for fd in ready} or {"timer"}
    elif name == "futex":
        if "FUTEX_WAIT" not in rest or took < 0.0002:
            continue
        causes = {"another thread (futex)"}
    elif name == "restart_syscall":
        if took < 0.0002:
            continue
        causes = {"timer" if "= 0" in rest else "resumed wait"}
    else:
        continue
    thread = names.get(tid, "short-lived thread")
    for cause in causes:
        wakeups[(thread, cause)] += 1

total = sum(wakeups.values())
scale = 60.0 / seconds
print(f"wake-ups over {seconds:.0f} s (per minute), load {load0} -> {load1}:")
for (thread, cause), n in sorted(wakeups.items(), key=lambda kv: -kv[1]):
    print(f"  {n * scale:8.1f}  {thread:<20} {cause}")
print(f"  {total * scale:8.1f}  all")
print(f"device events received: {events * scale:.1f} per minute")
came = set(open(f"{work}/loops1").read().splitlines()) - set(open(f"{work}/loops0").read().splitlines())
went = set(open(f"{work}/loops0").read().splitlines()) - set(open(f"{work}/loops1").read().splitlines())
print(f"loop devices: {len(came)} attached and {len(went)} detached between start and end"
      " (others may have come and gone in between)")
EOF
