"""The test guest: a Debian 12 machine under QEMU, its command agents and its monitor (QMP).

One guest boots for the whole run (run-tests); tests reach it through `guest()`. Every wait
here has a deadline: a guest that stops answering fails the test that waited, never hangs it.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_BUILD = "/vexa/build"  # where the guest sees the host's build tree
GUEST_DATA = "/vexa/data"  # where the guest sees Guest.data_dir (files the tests hand over)
BUNDLE = GUEST_BUILD + "/VexaDisk.app/Contents"
CLI = BUNDLE + "/MacOS/vexadisk-cli"
DISKUTIL = BUNDLE + "/Helpers/diskutil"
HDIUTIL = BUNDLE + "/Helpers/hdiutil"
USER = "vexa"
USER_PASSWORD = "vexa-guest"


class GuestError(Exception):
    pass


class QemuCannotStart(GuestError):
    """QEMU itself did not start here (no emulator, refused options): the suite is skipped."""


@dataclass
class Result:
    rc: int
    out: str
    err: str
    timed_out: bool = False
    prompts: int = 0
    agent: str = ""

    @property
    def ok(self):
        return self.rc == 0

    def __str__(self):
        return (f"rc={self.rc} timedOut={self.timed_out} prompts={self.prompts}\n"
                f"--- out\n{self.out}\n--- err\n{self.err}\n--- polkit agent\n{self.agent}")


class _LineSocket:
    """A Unix socket read one JSON line at a time, each read bounded by a deadline."""

    def __init__(self, path, deadline):
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"cannot connect to {path}")
                time.sleep(0.2)
        self.pending = b""

    def send(self, obj):
        self.sock.sendall((json.dumps(obj) + "\n").encode())

    def receive(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer in time")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("no answer in time") from None
            if not chunk:
                raise GuestError("the guest closed the channel")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def close(self):
        self.sock.close()


class Agent:
    """The command agent of one guest user (root or the desktop user)."""

    def __init__(self, path):
        self.path = path
        self.channel = None
        self.next_id = 1

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        if self.channel is None:
            self.channel = _LineSocket(self.path, deadline)
        while True:
            ping = self._id()
            self.channel.send({"id": ping, "ping": True})
            try:
                while True:
                    reply = self.channel.receive(min(deadline, time.monotonic() + 2))
                    if reply.get("id") == ping:
                        return
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise GuestError(f"the agent at {self.path} did not answer in {timeout}s")

    def run(self, argv, stdin=b"", timeout=60, env=None, polkit_answer=None):
        request = {"id": self._id(), "argv": list(argv), "timeout": timeout,
                   "stdin": base64.b64encode(stdin).decode(), "env": env or {}}
        if polkit_answer is not None:
            request["polkit"] = {"answer": polkit_answer}
        self.channel.send(request)
        # The agent kills the command at its timeout; a little more covers the reply's trip.
        deadline = time.monotonic() + timeout + 30
        while True:
            reply = self.channel.receive(deadline)
            if reply.get("id") == request["id"]:
                break
        return Result(rc=reply["rc"],
                      out=base64.b64decode(reply.get("out", "")).decode(errors="replace"),
                      err=base64.b64decode(reply.get("err", "")).decode(errors="replace"),
                      timed_out=reply.get("timedOut", False), prompts=reply.get("prompts", 0),
                      agent=reply.get("agent", ""))

    def _id(self):
        self.next_id += 1
        return self.next_id


class Monitor:
    """QEMU's machine protocol (QMP): commands and the events they cause."""

    def __init__(self, path, deadline):
        self.channel = _LineSocket(path, deadline)
        self.events = []
        self.channel.receive(deadline)  # the greeting
        self.execute("qmp_capabilities")

    def execute(self, command, timeout=30, **arguments):
        self.channel.send({"execute": command, "arguments": arguments})
        deadline = time.monotonic() + timeout
        while True:
            reply = self.channel.receive(deadline)
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise GuestError(f"{command}: {reply['error'].get('desc')}")
            else:
                return reply.get("return")

    def wait_event(self, name, device, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    self.events.remove(event)
                    return event
            self.events.append(self.channel.receive(deadline))


class Guest:
    def __init__(self, image_dir, build_dir, smp=2, memory_mb=2048):
        self.image_dir = image_dir
        self.build_dir = build_dir
        self.smp = smp
        self.memory_mb = memory_mb
        self.work = tempfile.mkdtemp(prefix="vexadisk-vm.")
        self.process = None
        self.monitor = None
        self.root = Agent(os.path.join(self.work, "root.sock"))
        self.user = Agent(os.path.join(self.work, "user.sock"))
        self.sata_image = os.path.join(self.work, "sata.img")
        self.data_dir = os.path.join(self.work, "data")
        self.plugged = {}

    @property
    def console_log(self):
        return os.path.join(self.work, "console.log")

    def command_line(self):
        image = self.image_dir
        chardev = lambda name: ["-chardev", f"socket,id={name},path={self.work}/{name}.sock,"
                                "server=on,wait=off",
                                "-device", f"virtserialport,chardev={name},name=vexa.{name}"]
        share = lambda tag, path: ["-fsdev", f"local,id={tag},path={path},security_model=none,"
                                   "readonly=on",
                                   "-device", f"virtio-9p-pci,fsdev={tag},mount_tag={tag}"]
        return ["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-cpu", "max",
                "-smp", str(self.smp), "-m", str(self.memory_mb), "-nodefaults",
                "-display", "none", "-no-reboot",
                "-kernel", f"{image}/vmlinuz", "-initrd", f"{image}/initrd.img",
                "-append", "root=/dev/vda rw console=ttyS0 panic=-1 quiet loglevel=4 "
                           "systemd.show_status=false",
                "-drive", f"if=none,id=rootdisk,file={image}/root.img,format=raw,snapshot=on",
                "-device", "virtio-blk-pci,drive=rootdisk",
                "-serial", f"file:{self.console_log}",
                "-qmp", f"unix:{self.work}/qmp.sock,server=on,wait=off",
                "-device", "virtio-serial-pci",
                *chardev("root"), *chardev("user"),
                *share("vexavm", HERE), *share("vexabuild", self.build_dir),
                "-fsdev", f"local,id=vexadata,path={self.data_dir},security_model=none",
                "-device", "virtio-9p-pci,fsdev=vexadata,mount_tag=vexadata",
                "-device", "qemu-xhci,id=xhci",
                # QEMU's AHCI takes no hot-plugged disk: the SATA disk is there from the start.
                "-drive", f"if=none,id=sata0,file={self.sata_image},format=raw",
                "-device", "ide-hd,drive=sata0,bus=ide.2,serial=VEXASATA0001,model=VexaSATA",
                # NVMe controllers are hot-plugged into these PCI Express ports.
                "-device", "pcie-root-port,id=nvmeport1,chassis=1,slot=1",
                "-device", "pcie-root-port,id=nvmeport2,chassis=2,slot=2"]

    def start(self, boot_timeout=420):
        if shutil.which("qemu-system-x86_64") is None:
            raise QemuCannotStart("qemu-system-x86_64 is not installed (package qemu-system-x86)")
        with open(self.sata_image, "wb") as f:
            f.truncate(256 << 20)
        os.makedirs(self.data_dir)
        try:
            self.process = subprocess.Popen(self.command_line(), stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError as error:
            raise QemuCannotStart(f"qemu-system-x86_64 cannot run: {error}") from None
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.work, "qmp.sock")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                output = self.process.stdout.read().decode(errors="replace") \
                    if self.process.poll() is not None else "(no monitor after 30 s)"
                self.stop()
                raise QemuCannotStart(f"qemu-system-x86_64 did not start: {output.strip()}")
            time.sleep(0.1)
        self.monitor = Monitor(os.path.join(self.work, "qmp.sock"), deadline)
        started = time.monotonic()
        try:
            self.root.wait_ready(boot_timeout)
            try:
                self.user.wait_ready(60)
            except GuestError:
                # The autologin may have raced the shares' mounts (the root agent makes them)
                # and given up: one fresh login, now that they are there.
                self.check("systemctl", "reset-failed", "getty@tty1.service")
                self.check("systemctl", "restart", "getty@tty1.service")
                self.user.wait_ready(max(60, boot_timeout - (time.monotonic() - started)))
        except GuestError as error:
            raise GuestError(f"{error}\n--- guest console (last lines)\n{self.console_tail()}")
        # A password check with the default hash (yescrypt) takes many seconds under emulation:
        # a cheap hash keeps answering a polkit prompt quick.
        self.check("chpasswd", "--crypt-method", "SHA512", "--sha-rounds", "1000",
                   stdin=f"{USER}:{USER_PASSWORD}\n".encode())
        self.check("mkdir", "-p", GUEST_DATA)
        self.check("mount", "-t", "9p", "-o", "trans=virtio,version=9p2000.L", "vexadata",
                   GUEST_DATA)
        return time.monotonic() - started

    def console_tail(self, lines=40):
        try:
            with open(self.console_log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                if self.monitor is not None:
                    self.monitor.execute("quit", timeout=5)
            except Exception:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    # Commands -----------------------------------------------------------------------------

    def run(self, *argv, user="root", **options):
        return (self.root if user == "root" else self.user).run(argv, **options)

    def check(self, *argv, **options):
        result = self.run(*argv, **options)
        if not result.ok:
            raise GuestError(f"{' '.join(argv)} failed: {result}")
        return result.out

    def disks(self, user="root"):
        """The disks `vexadisk list --json` reports."""
        result = self.run(CLI, "list", "--json", user=user)
        if not result.ok:
            raise GuestError(f"vexadisk list failed: {result}")
        return json.loads(result.out)["disks"]

    def disk_holding(self, mount_point):
        """The listed disk with a volume mounted at `mount_point`."""
        return next(d for d in self.disks()
                    if any(v.get("mountPoint") == mount_point for v in d["volumes"]))

    def disks_external(self, user="root"):
        result = self.run(CLI, "list", "--external", "--json", user=user)
        if not result.ok:
            raise GuestError(f"vexadisk list --external failed: {result}")
        return json.loads(result.out)["disks"]

    def wait_for(self, condition, what, timeout=60, interval=1.0):
        """Polls `condition` (returning a value, or None/False while not yet) until it holds."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"{what}: not within {timeout}s")
            time.sleep(interval)

    def settle(self):
        self.check("udevadm", "settle", "--timeout=30", timeout=40)

    # Hot-plug -----------------------------------------------------------------------------

    def plug_usb_stick(self, name, image, serial):
        """A USB mass-storage stick on the xHCI bus; the stick reports removable media."""
        self._plug(name, image, driver="usb-storage", bus="xhci.0", removable=True,
                   serial=serial)

    def plug_nvme(self, name, image, serial, port="nvmeport1"):
        self._plug(name, image, driver="nvme", bus=port, serial=serial)

    def _plug(self, name, image, **device):
        self.monitor.execute("blockdev-add", driver="raw", **{"node-name": name},
                             file={"driver": "file", "filename": image})
        try:
            self.monitor.execute("device_add", id=name, drive=name, **device)
        except GuestError:
            self.monitor.execute("blockdev-del", **{"node-name": name})
            raise
        self.plugged[name] = image

    def unplug(self, name, timeout=60):
        """Pulls a device out; returns when QEMU has let it go (the guest released it)."""
        if name not in self.plugged:
            return
        self.monitor.execute("device_del", id=name)
        self.monitor.wait_event("DEVICE_DELETED", name, timeout)
        self.monitor.execute("blockdev-del", **{"node-name": name})
        del self.plugged[name]


def attached_mount_point(hdiutil_output):
    """Where `hdiutil attach` mounted the image: the last field of its last line."""
    return hdiutil_output.strip().splitlines()[-1].split("\t")[-1]


_guest = None


def set_guest(g):
    global _guest
    _guest = g


def guest():
    if _guest is None:
        raise GuestError("no guest is running (run the suite through scripts/test-vm)")
    return _guest
