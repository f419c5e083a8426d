#!/bin/bash
# A private UDisks2 + polkit world for tests (see UDisksTestBed.h).
#
#   udisks-testbed.sh <folder> <root folder>
#
# Run as root under `unshare --mount --net --pid --fork --kill-child --mount-proc
# --propagation private`: this script is the first process of the new process namespace, so
# every daemon it starts dies with it, and every mount it makes lives only in the namespace.
# It starts a system bus, polkitd, udisksd and a udevd whose rules only touch loop devices
# backed by files under <folder>, writes <folder>/ready (or <folder>/failed with the reason)
# and then waits until it is killed. Polkit rules are read from <folder>/polkit-rules, polkit
# actions from <root folder>/polkit-actions (the machine's own are copied in beside the test's).
set -u
folder="$1"
root_folder="$2"

die() {
  echo "$*" >"$folder/failed"
  exit 1
}

# Other processes' loop and FUSE mounts must not be kept busy by this namespace's copies.
/bin/sh "$(dirname "$0")/drop-foreign-mounts.sh"

mount -t tmpfs tmpfs /run || die "cannot mount a private /run"
# As on a real machine, /media is root's alone (UDisks2 makes each user's folder in it).
mount -t tmpfs -o mode=0755 tmpfs /media || die "cannot mount a private /media"
mkdir -p /var/lib/udisks2 && mount -t tmpfs tmpfs /var/lib/udisks2 ||
  die "cannot mount a private /var/lib/udisks2"
mkdir -p /run/dbus /run/udev/data /run/user /run/mount /run/lock
install -d -m 0700 /run/cryptsetup
chmod 1777 /run/lock

# The system bus: the machine's configuration, listening on a socket in the folder.
sed -e "s|<listen>.*</listen>|<listen>unix:path=$folder/system_bus_socket</listen>|" \
  -e '/<pidfile>/d' \
  -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
  /usr/share/dbus-1/system.conf >"$folder/system.conf"
dbus-daemon --config-file="$folder/system.conf" --fork --print-pid >"$folder/dbus.pid" ||
  die "cannot start the system bus"
ln -s "$folder/system_bus_socket" /run/dbus/system_bus_socket
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/system_bus_socket"

# Polkit reads only the test's rules.
mkdir -p "$folder/polkit-rules"
mount --bind "$folder/polkit-rules" /etc/polkit-1/rules.d || die "cannot bind the polkit rules"
cp -n /usr/share/polkit-1/actions/*.policy "$root_folder/polkit-actions/" &&
  mount --bind "$root_folder/polkit-actions" /usr/share/polkit-1/actions ||
  die "cannot bind the polkit actions"
/usr/lib/polkit-1/polkitd --no-debug >"$folder/polkitd.log" 2>&1 &

# udevd with the block-device rules, each guarded to the test's own loop devices (and the
# unlocked LUKS volumes on them, with device-mapper's rules, which cryptsetup waits for); the
# symlinks and modes it makes stay in a private layer over /dev. The layer keeps what it found of
# a name: a partition removed and added again under another device number (another disk took the
# old one meanwhile) is still the old node here, so a test that puts partitions back runs alone.
mkdir -p "$folder/udev-rules" "$folder/udev-etc" "$folder/dev-upper" "$folder/dev-work"
for rules in 50-udev-default.rules 55-dm.rules 60-block.rules 60-persistent-storage.rules \
  80-udisks2.rules 95-dm-notify.rules; do
  [ -f "/usr/lib/udev/rules.d/$rules" ] || continue
  {
    echo "SUBSYSTEM==\"block\", ATTRS{loop/backing_file}==\"$folder/*\", GOTO=\"vexa_mine\""
    echo 'SUBSYSTEM=="block", KERNEL=="dm-*", ATTR{dm/uuid}=="CRYPT-LUKS*", GOTO="vexa_mine"'
    echo 'GOTO="vexa_end"'
    echo 'LABEL="vexa_mine"'
    cat "/usr/lib/udev/rules.d/$rules"
    echo 'LABEL="vexa_end"'
  } >"$folder/udev-rules/$rules"
done
mount --bind "$folder/udev-rules" /usr/lib/udev/rules.d || die "cannot bind the udev rules"
mount --bind "$folder/udev-etc" /etc/udev/rules.d || die "cannot bind the udev rules"
mount -t overlay overlay \
  -o "lowerdir=/dev,upperdir=$folder/dev-upper,workdir=$folder/dev-work" /dev ||
  die "cannot lay a private layer over /dev"
# The layer hides the mounts below /dev: terminals (a private devpts) and shared memory.
mkdir -p /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts &&
  mount --bind /dev/pts/ptmx /dev/ptmx || die "cannot mount a private /dev/pts"
mount -t tmpfs -o mode=1777 tmpfs /dev/shm || die "cannot mount a private /dev/shm"
# What the kernel tells this namespace, and what udevd did with each event (its debug log says
# what it passed on to udisksd), for the logs a failed test shows.
stdbuf -oL udevadm monitor --kernel --subsystem-match=block >"$folder/uevents.log" 2>&1 &
/lib/systemd/systemd-udevd --debug >"$folder/udevd.log" 2>&1 &

/usr/libexec/udisks2/udisksd --no-debug >"$folder/udisksd.log" 2>&1 &

for _ in $(seq 1 200); do
  if dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 \
    /org/freedesktop/UDisks2/Manager org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.UDisks2.Manager string:Version >/dev/null 2>&1 &&
    udevadm control --ping >/dev/null 2>&1; then
    touch "$folder/ready"
    # Stay, as the namespace's first process, until the test ends it.
    sleep infinity &
    wait
    exit 0
  fi
  sleep 0.1
done
die "udisksd or udevd did not start (see the logs in $folder)"
