#!/usr/bin/env python3
"""Command agent inside the test guest: runs what the host asks, one request at a time.

Runs as root (a system service) on the virtio port vexa.root, and as the desktop user (from the
login shell on tty1, so every command belongs to the active logind session) on vexa.user.

One JSON object a line each way. A request:
    {"id": 7, "argv": [...], "stdin": "<base64>", "timeout": 60, "env": {...},
     "polkit": {"answer": "<password>"}}
and its reply:
    {"id": 7, "rc": 0, "out": "<base64>", "err": "<base64>", "timedOut": false,
     "prompts": 0, "agent": "<what the polkit agent printed>"}
"polkit", when present, runs a text polkit agent for this session around the command and types
`answer` at each password prompt; "prompts" counts them. A command that outlives its timeout is
killed with its process group and reported with rc -9 and timedOut true.
"""
import base64
import json
import os
import select
import signal
import subprocess
import sys
import termios
import time

PORT = sys.argv[1]


def open_port(path, wait=120.0):
    deadline = time.monotonic() + wait
    while True:
        try:
            return os.open(path, os.O_RDWR | os.O_NOCTTY)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


SESSION_AGENT = "/vexa/build/Tests/VM/vexa-vm-session-agent"


def start_polkit_agent():
    """A text polkit agent for this session (Tests/VM/session-agent.c), talking on a
    pseudo-terminal of its own."""
    master, slave = os.openpty()
    ready_r, ready_w = os.pipe()

    def child_setup():
        os.setsid()
        import fcntl
        import termios
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    agent = subprocess.Popen([SESSION_AGENT, str(ready_w)],
                             stdin=slave, stdout=slave, stderr=slave, pass_fds=(ready_w,),
                             preexec_fn=child_setup, start_new_session=False)
    os.close(slave)
    os.close(ready_w)
    # The agent closes the descriptor once it is registered (or when it fails).
    ready, _, _ = select.select([ready_r], [], [], 15)
    if ready:
        os.read(ready_r, 64)
    os.close(ready_r)
    return agent, master


def wait_for_hidden_input(master, timeout=10):
    """Waits until the agent has turned echo off for the password: it does so with TCSAFLUSH
    after printing the prompt, which throws away an answer typed before."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not termios.tcgetattr(master)[3] & termios.ECHO:
            return
        time.sleep(0.02)


def run(request):
    argv = request["argv"]
    timeout = float(request.get("timeout", 60))
    env = dict(os.environ)
    env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    env.update(request.get("env", {}))
    stdin = base64.b64decode(request.get("stdin", ""))
    polkit = request.get("polkit")
    agent = master = None
    transcript = b""
    prompts = 0
    if polkit is not None:
        agent, master = start_polkit_agent()
    reply = {"id": request.get("id"), "prompts": 0, "timedOut": False}
    try:
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, start_new_session=True)
    except OSError as error:
        reply.update(rc=127, out="", err=base64.b64encode(str(error).encode()).decode())
        return reply
    if stdin:
        try:
            proc.stdin.write(stdin)
        except BrokenPipeError:
            pass
    proc.stdin.close()
    out, err = [], []
    streams = {proc.stdout.fileno(): out, proc.stderr.fileno(): err}
    deadline = time.monotonic() + timeout
    while streams and time.monotonic() < deadline:
        fds = list(streams) + ([master] if master is not None else [])
        ready, _, _ = select.select(fds, [], [], 0.2)
        for fd in ready:
            if fd == master:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    master = None
                    continue
                transcript += chunk
                # Each prompt is answered once; the prompt text ends with "Password: ".
                while transcript.count(b"assword:") > prompts:
                    prompts += 1
                    wait_for_hidden_input(master)
                    os.write(master, polkit.get("answer", "").encode() + b"\n")
                continue
            chunk = os.read(fd, 65536)
            if chunk:
                streams[fd].append(chunk)
            else:
                del streams[fd]
    if streams:
        os.killpg(proc.pid, signal.SIGKILL)
        reply["timedOut"] = True
    try:
        rc = proc.wait(max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        rc = proc.wait()
        reply["timedOut"] = True
    if agent is not None:
        agent.terminate()
        try:
            agent.wait(5)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
    reply.update(rc=-9 if reply["timedOut"] else rc,
                 out=base64.b64encode(b"".join(out)).decode(),
                 err=base64.b64encode(b"".join(err)).decode(),
                 prompts=prompts,
                 agent=transcript.decode(errors="replace"))
    return reply


def main():
    port = open_port(PORT)
    pending = b""
    while True:
        chunk = os.read(port, 65536)
        if not chunk:
            # The host side is not connected: wait for it.
            time.sleep(0.2)
            continue
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                request = json.loads(line)
                reply = {"id": request.get("id"), "pong": True} if request.get("ping") \
                    else run(request)
            except Exception as error:  # a bad request must not end the agent
                reply = {"id": None, "rc": 127, "out": "",
                         "err": base64.b64encode(repr(error).encode()).decode()}
            data = (json.dumps(reply) + "\n").encode()
            while data:
                data = data[os.write(port, data):]


if __name__ == "__main__":
    main()
