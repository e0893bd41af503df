# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Waiting for something to come true, the one way every suite does,
with the bounds they wait by, named for what they wait for."""
import time

# A server of the suites' own on loopback to answer, or Prometheus to
# scrape its target: each does within seconds on a quiet host.
SERVER = 30
# One request to a server on loopback to be answered.
ANSWER = 5
# A daemon to start, or a task of it to run, on a host that is busy or
# emulated; and a user's files to go once their manager has stopped.
DAEMON = 60
# A user manager of systemd's to start after linger is turned on.
USER_MANAGER = 120
# A process just started to have taken its first step, such as entering
# a namespace of its own: at once unless the host is far behind.
START = 5
# A process to stop, or a cgroup to freeze, once asked: the kernel does
# it at once unless the host is far behind.
STOP = 10
FREEZE = 30
# A daemon to shut down on SIGTERM, writing out what it holds first.
SHUTDOWN = 20
# A tool asked what it knows (systemctl, swapon --show, gpg, git), or
# set a small task (a swap file made or turned on, a module loaded, a
# package unpacked): seconds, on any host.
QUERY = 120
# Swap turned off, which reads back every page it holds: a 512 MiB file
# on the VM's disk takes a minute at most.
SWAP_OFF = 300
# A bounded soak, a recipe's or a case's, run to its end however swap
# or memory.high slows it: a minute or two.
SOAK = 600
# Prometheus's alert over a soak: inactive, then firing past the
# threshold and its for:, then inactive once the soak has ended; or
# other soaks to end first.  The rule's figures are seconds.
ALERTING = 120
# A container run, waited for or run in, an image imported, pushed or
# pulled on loopback, or a manifest played or taken down: the runtime's
# own work, minutes at most even emulated.
CONTAINER = 300
# cmake to configure a tree, or to make one small target of it.
CONFIGURE = 300
# A tree of the project's built from nothing, programs and packages.
BUILD = 600
# A package fetched and installed, or unpacked, from Debian's mirror.
INSTALL = 600
# Any other one command of the suites': past it, it has hung.
COMMAND = 900
# A clean root made, or a newcomer's whole page played in one, or a
# release built or rebuilt in them: the project built from nothing,
# tested and installed, maybe emulated.
CLEAN_ROOT = 3600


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


def during(take, seconds, interval=0.1):
    """TAKE() called every INTERVAL seconds for SECONDS, and once more
    then: a watch over a time, where nothing is waited for."""
    wait_until(lambda: take() and False, seconds, interval)
