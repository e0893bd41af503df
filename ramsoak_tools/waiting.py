# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Waiting for something to come true, the one way every suite does,
with the bounds they wait by, named for what they wait for."""
import time

# A server of the suites' own on loopback to answer, or Prometheus to
# scrape its target: each does within seconds on a quiet host.
SERVER = 30
# A daemon to start, or a task of it to run, on a host that is busy or
# emulated; and a user's files to go once their manager has stopped.
DAEMON = 60
# A user manager of systemd's to start after linger is turned on.
USER_MANAGER = 120
# A process to stop, or a cgroup to freeze, once asked: the kernel does
# it at once unless the host is far behind.
STOP = 10
FREEZE = 30


def wait_until(condition, timeout, interval=0.1):
    """The first true value of CONDITION(), asked every INTERVAL seconds
    until TIMEOUT seconds have passed, and once more then; else None.
    CONDITION may raise to end the wait early, where waiting longer
    cannot help."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(interval)
