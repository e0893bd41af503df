# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A command run at a terminal of its own, a pty, as a user runs it at
one: ramsoak writes each line as it goes only to a terminal, and a
prompt for a passphrase asks only there.  What it prints is read as it
comes, each look paced by select, every wait bounded."""
import os
import pty
import select
import subprocess
import time

from ramsoak_tools.waiting import STOP, wait_until


class terminal:
    """ARGV started with the terminal as its standard output and error,
    and as its input where TYPING (else /dev/null); in a session of its
    own where SESSION.  printed holds all it has printed so far."""

    def __init__(self, argv, env=None, typing=False, session=False):
        self.main, end = pty.openpty()
        self.process = subprocess.Popen(
            argv, stdin=end if typing else subprocess.DEVNULL, stdout=end,
            stderr=end, env=env, start_new_session=session)
        os.close(end)
        self.printed = b""
        self.closed = False

    def look(self, pause):
        """What it printed since the last look, waiting PAUSE seconds at
        most for some; closed turns true once the last writer has closed
        the terminal."""
        if self.closed or not select.select([self.main], [], [], pause)[0]:
            return b""
        try:
            data = os.read(self.main, 65536)
        except OSError:  # EIO: nothing holds the terminal any more
            data = b""
        if not data:
            self.closed = True
        self.printed += data
        return data

    def close(self):
        os.close(self.main)

    def type(self, text):
        os.write(self.main, text.encode())

    def follow(self, each, seconds, pause=0.02):
        """Reads until the terminal closes, calling EACH(data) after each
        look (data may be empty), for SECONDS at most; EACH may return
        true to stop early.  Whether the terminal closed."""
        def done():
            return each(self.look(pause)) or self.closed
        wait_until(done, seconds, interval=0)
        return self.closed

    def lines(self, seconds, pause=0.02):
        """Each line it prints, as it comes, without its line end, until
        the terminal closes or SECONDS from the first line asked pass."""
        pending = b""
        deadline = time.monotonic() + seconds

        def line_or_end():
            nonlocal pending
            if b"\n" not in pending and not self.closed:
                pending += self.look(pause)
            return b"\n" in pending or self.closed

        def left():
            return max(0, deadline - time.monotonic())
        while wait_until(line_or_end, left(), interval=0):
            if b"\n" not in pending:
                return
            line, pending = pending.split(b"\n", 1)
            yield line.rstrip(b"\r").decode(errors="replace")

    def status(self, seconds):
        """Reads to the end for SECONDS at most, the run killed if it has
        not ended by then, and closes the terminal: its exit status as a
        shell gives it, 128 + N for a signal N."""
        if not self.follow(lambda _: False, seconds):
            self.process.kill()
            self.follow(lambda _: False, STOP)
        self.close()
        code = self.process.wait(timeout=STOP)
        return 128 - code if code < 0 else code
