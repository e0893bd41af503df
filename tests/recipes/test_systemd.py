# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""systemd's memory settings, as docs/recipes.md gives them: MemoryMax
ending a run with 0 below it and by the OOM killer above it, MemoryHigh
throttling a run without ending it, swap up to MemorySwapMax, and the
same MemoryMax for a user without root.  Each command runs as written,
at a terminal (a pty, so that each line comes as the user sees it),
while the test reads the unit's cgroup."""
import os
import pwd
import re
import shutil
import subprocess
import time

import pytest

from ramsoak_tools import cgroups
from ramsoak_tools.cgroups import read
from ramsoak_tools.monitoring import MIB, commands, soaks
from ramsoak_tools.terminal import terminal
from ramsoak_tools.waiting import (DAEMON, QUERY, SOAK, SWAP_OFF, USER_MANAGER,
                                   wait_until)
from tests.recipes.shared import lacking

pytestmark = [pytest.mark.root, pytest.mark.vm]

# A user of the test's own, for the unprivileged run.
USER = "ramsoak-recipes"


@pytest.fixture(scope="module")
def systemd():
    if not os.path.isdir("/run/systemd/system"):
        lacking("systemd is not the init here")
    if not cgroups.V2:
        lacking("this host has no cgroup v2 (unified) hierarchy")
    if os.geteuid() != 0:
        lacking("systemd's system manager takes scopes from root")


def soak_cgroup():
    """The cgroup folder of the running ramsoak, if one runs."""
    for pid in soaks():
        try:
            return cgroups.group_of(pid, "memory")
        except (OSError, LookupError):
            pass
    return None


def fields(text):
    return {k: int(v) for k, v in re.findall(r"^(\w+) (\d+)$", text or "",
                                             re.M)}


class terminal_run:
    """COMMAND run by bash at a pty, as USER (root by default): its
    status as the shell gives it, each line with its time, and the
    unit's cgroup as it was last seen and at its most."""

    def __init__(self, command, env, user=None, timeout=SOAK):
        argv = ["bash", "-c", command]
        if user:
            # The user's environment alone, ENV, by runuser from ours.
            argv = ["runuser", "-u", user, "--", "env", "-i"] + [
                "%s=%s" % kv for kv in env.items()] + argv
            env = None
        run = terminal(argv, env=env)
        started = time.monotonic()
        self.lines, self.events, self.peak = [], {}, {}
        self.pressure, self.cgroup = None, None
        pending = b""

        def each(data):
            # Each line as it comes, with its time; the cgroup read at
            # every look.
            nonlocal pending
            pending += data
            *done, pending = pending.split(b"\n")
            now = time.monotonic() - started
            self.lines += [(now, d.decode().strip()) for d in done]
            self.watch()
        run.follow(each, timeout)
        # Killed where it has not ended; bash may exec its one command,
        # whose death by a signal is then the shell's 128 + N.
        self.status = run.status(0)
        self.seconds = time.monotonic() - started

    def watch(self):
        cgroup = soak_cgroup()
        if not cgroup:
            return
        self.cgroup = cgroup
        events = fields(read(cgroup + "/memory.events"))
        if events:
            self.events = events
        for name in ("memory.current", "memory.swap.current"):
            value = read(cgroup + "/" + name)
            if value and value.strip().isdigit():
                self.peak[name] = max(self.peak.get(name, 0),
                                      int(value))
        self.pressure = read(cgroup + "/memory.pressure") or self.pressure

    def allocated(self):
        """The times of the soak's lines, by block."""
        return {int(m.group(1)): t for t, text in self.lines
                for m in [re.fullmatch(r"Allocated (\d+) MB", text)] if m}


def reset(*units):
    """A failed unit stays, to be read, until this."""
    for unit in units:
        subprocess.run(["systemctl", "reset-failed", unit],
                       capture_output=True, timeout=QUERY)


@pytest.fixture
def scopes():
    """The units a test names, gone at its end."""
    named = []
    yield named
    reset(*named)
    for unit in named:
        shown = subprocess.run(["systemctl", "list-units", "--all",
                                "--no-legend", unit], capture_output=True,
                               text=True, timeout=QUERY).stdout
        assert shown.strip() == "", shown


def test_memory_max_ends_a_run_below_it_with_0_and_one_above_by_oom_kill(
        systemd, env, scopes):
    scopes.append("soak.scope")
    below, above = commands("As root, a block limit below")
    r = terminal_run(below, env)
    assert r.status == 0, r.lines
    assert max(r.allocated()) == 200
    reset("soak.scope")
    r = terminal_run(above, env)
    assert r.status == 137, r.lines
    blocks = max(r.allocated())
    assert 200 < blocks < 256, blocks
    assert r.cgroup.endswith("/system.slice/soak.scope"), r.cgroup
    assert r.events.get("max", 0) > 0, r.events
    # The unit stays, failed, until reset-failed.
    assert subprocess.run(["systemctl", "show", "--property=Result",
                           "--value", "soak.scope"], capture_output=True,
                          text=True, timeout=QUERY).stdout.strip() == "oom-kill"
    print("MemoryMax=256M: killed after %d blocks; memory.events last "
          "seen %s" % (blocks, r.events))


def test_memory_high_throttles_a_run_and_does_not_end_it(systemd, env,
                                                         scopes):
    scopes.append("soak-high.scope")
    command, = commands("`MemoryHigh` throttles instead of killing")
    r = terminal_run(command, env)
    assert r.status == 0, r.lines
    times = r.allocated()
    assert max(times) == 66
    # Blocks well below the mark, and the last, above it.
    below = (times[48] - times[16]) / 32
    above = (times[66] - times[64]) / 2
    assert above > below, (above, below)
    assert r.events.get("high", 0) > 0, r.events
    some = re.search(r"^some avg10=\S+ avg60=\S+ avg300=\S+ total=(\d+)$",
                     r.pressure or "", re.M)
    assert some and int(some.group(1)) > 0, r.pressure
    print("MemoryHigh=64M: %.1f ms a block below, %.1f ms above: %.1f "
          "times slower; memory.events %s; memory.pressure %s"
          % (below * 1e3, above * 1e3, above / below, r.events,
             r.pressure))


@pytest.fixture
def swap(systemd):
    """Swap to use: the host's own, or a swap file of the test's."""
    with open("/proc/swaps") as f:
        if len(f.read().splitlines()) > 1:
            yield
            return
    if os.environ.get("RAMSOAK_REQUIRE_RECIPES") != "1":
        lacking("this host has no swap, and only a throwaway one gets a "
                "swap file")
    path = "/var/tmp/ramsoak-recipes.swap"
    subprocess.run(["fallocate", "-l", "512M", path], check=True,
                   timeout=QUERY)
    os.chmod(path, 0o600)
    subprocess.run(["mkswap", path], check=True, capture_output=True,
                   timeout=QUERY)
    subprocess.run(["swapon", path], check=True, timeout=QUERY)
    yield
    subprocess.run(["swapoff", path], check=True, timeout=SWAP_OFF)
    os.remove(path)


def test_memory_swap_max_lets_pages_go_to_swap_then_the_run_is_killed(
        swap, env, scopes):
    scopes.append("soak-swap.scope")
    command, = commands("With swap, `MemorySwapMax`")
    r = terminal_run(command, env)
    assert r.status == 137, r.lines
    blocks = max(r.allocated())
    swapped = r.peak.get("memory.swap.current", 0)
    assert swapped >= 32 * MIB, r.peak
    assert swapped <= 64 * MIB
    # Past MemoryMax, which only swap allows.
    assert 128 < blocks < 128 + 64 + 8, blocks
    print("MemoryMax=128M, MemorySwapMax=64M: killed after %d blocks, "
          "%.1f MiB in swap at most" % (blocks, swapped / MIB))


def make_user(scratch, env, linger):
    """A user of the test's own, with a user manager (linger) or none,
    and the programs where it may run them: its environment."""
    subprocess.run(["useradd", "--create-home", USER], check=True,
                   timeout=QUERY)
    uid = pwd.getpwnam(USER).pw_uid
    if linger:
        subprocess.run(["loginctl", "enable-linger", USER], check=True,
                       timeout=QUERY)
        bus = "/run/user/%d/bus" % uid
        if not wait_until(lambda: os.path.exists(bus), USER_MANAGER,
                          interval=0.5):
            pytest.fail("the user manager of %s never started" % USER)
    bin_dir = os.path.join(scratch, "user-bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(shutil.which("ramsoak", path=env["PATH"]), bin_dir)
    os.chmod(scratch, 0o755)
    return {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": "/home/" + USER,
            "XDG_RUNTIME_DIR": "/run/user/%d" % uid}


def remove_user():
    """The user, its manager and its files gone: userdel refuses while
    the manager still stops."""
    try:
        uid = pwd.getpwnam(USER).pw_uid
    except KeyError:
        return
    subprocess.run(["loginctl", "disable-linger", USER], capture_output=True,
                   timeout=QUERY)
    subprocess.run(["systemctl", "stop", "user@%d.service" % uid],
                   capture_output=True, timeout=DAEMON)
    if not wait_until(lambda: subprocess.run(
            ["userdel", "--remove", USER], capture_output=True,
            timeout=QUERY).returncode == 0, DAEMON, interval=0.5):
        pytest.fail("%s could not be removed" % USER)


@pytest.fixture(params=[True, False], ids=["with a user manager",
                                           "with none"])
def user(request, systemd, scratch, env):
    try:
        yield request.param, make_user(scratch, env, request.param)
    finally:
        remove_user()


def test_a_user_without_root_bounds_a_run_by_memory_max(user):
    manager, user_env = user
    command, = commands("Without root, a user with a user manager")
    r = terminal_run(command, user_env, user=USER)
    if not manager:
        # Nothing runs: systemd-run finds no user manager to ask.
        assert r.status == 1, r.lines
        assert r.lines and r.lines[0][1].startswith(
            "Failed to connect to user scope bus"), r.lines
        assert not r.allocated()
        return
    assert r.status == 137, r.lines
    blocks = max(r.allocated())
    assert 100 < blocks < 128, blocks
    assert "/user@" in r.cgroup and r.cgroup.endswith("/soak.scope"), \
        r.cgroup
    print("user MemoryMax=128M: killed after %d blocks in %s"
          % (blocks, r.cgroup))
