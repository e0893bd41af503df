# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The /proc readers the image's suite holds a paused run to: the CPU
time of a stopped process stands still, and one block's write, far less
than a clock tick, moves it."""
import os
import signal
import subprocess
import sys
import time

from ramsoak_tools.proc import cpu_ns, stat_fields
from ramsoak_tools.waiting import STOP, wait_until

# A stand-in for a soak: one MiB written, a line, a 20 ms pause, again.
SOAK = """
import sys, time
blocks = []
while True:
    blocks.append(bytearray(b"\\x01" * (1 << 20)))
    sys.stdout.write("x")
    sys.stdout.flush()
    time.sleep(0.02)
"""


def stopped(pid):
    os.kill(pid, signal.SIGSTOP)
    assert wait_until(lambda: stat_fields(pid)[0] == "T", STOP,
                      interval=0.001), "the process did not stop"


def drained(pipe):
    """Reads what the pipe holds now, without waiting for more."""
    os.set_blocking(pipe.fileno(), False)
    try:
        while os.read(pipe.fileno(), 4096):
            pass
    except BlockingIOError:
        pass
    os.set_blocking(pipe.fileno(), True)


def test_a_stopped_process_uses_no_cpu_and_one_block_moves_its_time():
    child = subprocess.Popen([sys.executable, "-c", SOAK],
                             stdout=subprocess.PIPE, bufsize=0)
    try:
        os.read(child.stdout.fileno(), 1)
        stopped(child.pid)
        # What it wrote before the stop is read: the next mark is a block
        # written after the stop ends.
        drained(child.stdout)
        before = cpu_ns(child.pid)
        time.sleep(0.2)
        assert cpu_ns(child.pid) == before
        os.kill(child.pid, signal.SIGCONT)
        os.read(child.stdout.fileno(), 1)
        stopped(child.pid)
        assert cpu_ns(child.pid) > before
    finally:
        child.kill()
        child.wait(timeout=STOP)
