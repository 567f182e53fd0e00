#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""ssh's stand-in for the tests of ssh: ports, as CARTLINK_SSH.

Takes ssh's arguments and runs the remote command on this machine: the
words after "cartlink" with CARTLINK_TEST_PROGRAM, or with
CARTLINK_TEST_FORCED set that shell command, the words given in
SSH_ORIGINAL_COMMAND, as sshd's command= does. With CARTLINK_TEST_REAL_SSH
set it runs that ssh command (words split at spaces) with the arguments. It relays stdin and stdout as
a real ssh does, so that killing it is a link that drops: its pid goes to
the file CARTLINK_TEST_SSH_PID names. CARTLINK_TEST_DELAY_MS delays every
chunk each way by that many milliseconds, in order.
"""
import os
import subprocess
import sys
import threading
import time

args = sys.argv[1:]
real = os.environ.get("CARTLINK_TEST_REAL_SSH")
if real:
    argv = real.split() + args
else:
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option in ("-o", "-l", "-p", "-i", "-F"):
            args.pop(0)
    args.pop(0)  # the host
    env_forced = os.environ.get("CARTLINK_TEST_FORCED")
    if env_forced:
        os.environ["SSH_ORIGINAL_COMMAND"] = " ".join(args)
        argv = ["/bin/sh", "-c", env_forced]
    else:
        argv = [os.environ["CARTLINK_TEST_PROGRAM"]] + args[1:]

pid_file = os.environ.get("CARTLINK_TEST_SSH_PID")
if pid_file:
    with open(pid_file + ".part", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(pid_file + ".part", pid_file)

delay = float(os.environ.get("CARTLINK_TEST_DELAY_MS", "0")) / 1000.0
child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def relay(source, sink, close_sink):
    pending = []  # (when, bytes), in order
    lock = threading.Condition()
    done = [False]

    def writer():
        while True:
            with lock:
                while not pending and not done[0]:
                    lock.wait()
                if not pending:
                    break
                when, data = pending.pop(0)
            wait = when - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                sink.write(data)
                sink.flush()
            except OSError:
                break
        if close_sink:
            try:
                sink.close()
            except OSError:
                pass

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    while True:
        try:
            data = os.read(source.fileno(), 1 << 20)
        except OSError:
            data = b""
        with lock:
            if not data:
                done[0] = True
            else:
                pending.append((time.monotonic() + delay, data))
            lock.notify()
        if not data:
            break
    t.join()


up = threading.Thread(target=relay, args=(sys.stdin.buffer, child.stdin, True), daemon=True)
up.start()
relay(child.stdout, sys.stdout.buffer, False)
sys.exit(child.wait())
