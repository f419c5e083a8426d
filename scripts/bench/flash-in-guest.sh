#!/usr/bin/env bash
# The flash bench (flash-vs-dd.sh) inside the end-to-end tests' Debian guest, onto an emulated
# USB stick (QEMU's usb-storage on xHCI), as a user flashes a real stick: our writer against
# dd with direct I/O, interleaved, bytes verified after every run. The guest runs under
# software emulation, so its times are far from a real stick's; the ratio between the two
# writers on the same emulated stick is the figure.
#
#   scripts/bench/flash-in-guest.sh [image MiB (128)] [runs (5)]
#
# Needs root and qemu-system-x86_64; builds the guest image first where scripts/test-vm has not
# (see Tests/VM/README.md). The images are made here and handed over through the guest's shared
# folder; the stick is a file in a temporary folder, removed with the guest on every exit path.
# The xz and zstd rows are left out where the guest has no xz or zstd (the end-to-end tests'
# guest image has neither: it is kept to what the tests need).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
size="${1:-128}"
runs="${2:-5}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (the guest image is built with debootstrap)" >&2; exit 1; }
[ -f "$build/build.ninja" ] || "$root/scripts/build"
cmake --build "$build" --target vexadisk-flash -j "${VEXA_JOBS:-3}" >/dev/null
writer="$(cd "$build" && find . -path '*/Contents/Helpers/vexadisk-flash' -type f | head -n1)"
[ -n "$writer" ] || { echo "no vexadisk-flash in $build" >&2; exit 1; }

exec python3 - "$root" "$build" "${writer#./}" "$size" "$runs" <<'PY'
import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile

root, build, writer, size, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
vm = os.path.join(root, "Tests", "VM")
sys.path.insert(0, vm)
import vexavm  # noqa: E402

run_tests = importlib.machinery.SourceFileLoader(
    "run_tests", os.path.join(vm, "run-tests")).load_module()
cache = os.environ.get("VEXA_VM_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vexadisk-vm")
image = run_tests.cached_image(cache)

with tempfile.TemporaryDirectory(prefix="vexadisk-flash-guest.", dir="/var/tmp") as work:
    # The images, made on the host (the guest is slow at it).
    images = os.path.join(work, "images")
    os.makedirs(images)
    subprocess.run([os.path.join(root, "scripts", "bench", "harness", "flash-images.sh"), images,
                    str(size)], check=True)
    stick = os.path.join(work, "stick.img")
    with open(stick, "wb") as f:
        f.truncate((size + 16) << 20)

    guest = vexavm.Guest(image, build, smp=int(os.environ.get("VEXA_VM_CPUS", 4)))
    try:
        booted = guest.start()
        print(f"guest booted in {booted:.0f}s", flush=True)
        for name in os.listdir(images):
            shutil.copy(os.path.join(images, name), guest.data_dir)
        guest.plug_usb_stick("stick", stick, serial="VEXABENCH0001")
        guest.settle()
        node = guest.wait_for(
            lambda: guest.run("sh", "-c", "lsblk -dnro NAME,SERIAL | awk '$2 == \"VEXABENCH0001\" "
                              "{ print \"/dev/\" $1 }'").out.strip(),
            "the stick", timeout=90)
        # The images in the guest's memory, so that the shared folder is not what is measured.
        guest.check("sh", "-c", f"mkdir -p /dev/shm/images && cp {vexavm.GUEST_DATA}/image.img* "
                    "/dev/shm/images/", timeout=600)
        with open(os.path.join(root, "scripts", "bench", "flash-vs-dd.sh"), "rb") as f:
            script = f.read()
        result = guest.run("env", f"VEXA_BENCH_DISK={node}", "VEXA_BENCH_IMAGES=/dev/shm/images",
                           "VEXA_BENCH_DIR=/dev/shm", "bash", "-s", str(size), runs,
                           f"{vexavm.GUEST_BUILD}/{writer}", stdin=script, timeout=7200)
        print(result.out, end="")
        if not result.ok:
            print(result.err, end="", file=sys.stderr)
            sys.exit(1)
        print(f"in a guest under software emulation ({guest.smp} CPUs), onto QEMU usb-storage "
              f"(xHCI); host load: {os.getloadavg()[0]:.1f}")
    finally:
        try:
            guest.unplug("stick")
        except Exception:
            pass
        guest.stop()
PY
