#!/usr/bin/env python3
# Many small FUSE file systems served straight over /dev/fuse by this one process, for the
# scripts in scripts/bench/ that look at what the programs do beside file systems that hang.
#
#   fuse-farm.py <folder> <count> [image MiB]
#
# Mounts <count> file systems (type fuse.farm) on <folder>/m0, m1, ...; with an image size, m0
# holds one file "disk.img" of that size (zeros, read-only) that a loop device can be attached
# to. Prints "ready" once all are mounted. Each file system answers every request until the
# process gets SIGUSR1: from then on it takes every request and answers none (as a daemon that
# hangs does: a caller killed while waiting stays in the kernel). SIGTERM ends it: its
# connections go with it, so every caller still waiting gets an error and ends, and the mounts
# are lazily unmounted.
# Needs root (mount) and as many descriptors as file systems (run it under prlimit).
import ctypes
import os
import select
import signal
import struct
import sys

folder, count = sys.argv[1], int(sys.argv[2])
image_bytes = int(sys.argv[3]) << 20 if len(sys.argv) > 3 else 0

libc = ctypes.CDLL(None, use_errno=True)
hanging = False
ending = False


def on_hang(*_):
    global hanging
    hanging = True


def on_end(*_):
    global ending
    ending = True


signal.signal(signal.SIGUSR1, on_hang)
signal.signal(signal.SIGTERM, on_end)

LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE, FLUSH, INIT = 1, 2, 3, 14, 15, 17, 18, 25, 26
OPENDIR, READDIR, RELEASEDIR, INTERRUPT, BATCH_FORGET = 27, 28, 29, 36, 42
NO_REPLY = {FORGET, BATCH_FORGET, INTERRUPT}
ENOENT, ENOSYS = 2, 38
IMAGE = 2  # the node of disk.img


def attr(node):
    # fuse_attr: ino size blocks atime mtime ctime, atimensec mtimensec ctimensec mode nlink
    # uid gid rdev blksize flags
    if node == IMAGE:
        return struct.pack("<6Q10I", IMAGE, image_bytes, image_bytes // 512, 0, 0, 0,
                           0, 0, 0, 0o100444, 1, 0, 0, 0, 4096, 0)
    return struct.pack("<6Q10I", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0o40755, 2, 0, 0, 0, 4096, 0)


def answer(fd, unique, error=0, body=b""):
    try:
        os.write(fd, struct.pack("<IiQ", 16 + len(body), -error, unique) + body)
    except OSError:
        pass


def serve(fd, index, request):
    length, opcode, unique, node = struct.unpack_from("<IIQQ", request)
    payload = request[40:length]
    if opcode in NO_REPLY:
        return
    if opcode == INIT:
        major, minor = struct.unpack_from("<II", payload)
        body = struct.pack("<IIIIHHIIHHII6I", 7, min(minor, 31), 0, 0, 16, 12, 1 << 20, 1, 32,
                           0, 0, 0, 0, 0, 0, 0, 0, 0)
        answer(fd, unique, 0, body)
        return
    if hanging:
        return  # taken, never answered
    if opcode == LOOKUP:
        name = payload.split(b"\0")[0]
        if node == 1 and index == 0 and image_bytes and name == b"disk.img":
            # fuse_entry_out: nodeid generation entry_valid attr_valid, their nsec; no caching
            answer(fd, unique, 0, struct.pack("<QQQQII", IMAGE, 0, 0, 0, 0, 0) + attr(IMAGE))
        else:
            answer(fd, unique, ENOENT)
    elif opcode == GETATTR:
        answer(fd, unique, 0, struct.pack("<QII", 0, 0, 0) + attr(node))
    elif opcode in (OPEN, OPENDIR):
        answer(fd, unique, 0, struct.pack("<QII", 0, 0, 0))
    elif opcode == READ:
        offset, size = struct.unpack_from("<QQI", payload)[1:3]
        answer(fd, unique, 0, bytes(max(0, min(size, image_bytes - offset))))
    elif opcode == READDIR:
        answer(fd, unique, 0, b"")
    elif opcode == STATFS:
        # fuse_kstatfs: blocks bfree bavail files ffree, bsize namelen frsize, padding, spare
        answer(fd, unique, 0, struct.pack("<5Q4I6I", 1024, 512, 512, 100, 50, 4096, 255, 4096,
                                          0, 0, 0, 0, 0, 0, 0))
    elif opcode in (RELEASE, RELEASEDIR, FLUSH):
        answer(fd, unique)
    else:
        answer(fd, unique, ENOSYS)


fds = {}
points = []
for i in range(count):
    point = os.path.join(folder, "m%d" % i)
    os.makedirs(point, exist_ok=True)
    # Not blocking: a request may be taken back (its caller killed) between poll and read.
    fd = os.open("/dev/fuse", os.O_RDWR | os.O_NONBLOCK)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fd
    if libc.mount(b"farm", point.encode(), b"fuse.farm", 0, options.encode()) != 0:
        sys.exit("mount %s: %s" % (point, os.strerror(ctypes.get_errno())))
    fds[fd] = i
    points.append(point)

poller = select.poll()
for fd in fds:
    poller.register(fd, select.POLLIN)
print("ready", flush=True)
while not ending:
    try:
        events = poller.poll(500)
    except InterruptedError:
        continue
    for fd, _ in events:
        try:
            request = os.read(fd, 1 << 21)
        except BlockingIOError:
            continue
        except OSError:
            poller.unregister(fd)
            continue
        serve(fd, fds[fd], request)

for fd in fds:
    os.close(fd)
for point in points:
    libc.umount2(point.encode(), 2)  # MNT_DETACH
