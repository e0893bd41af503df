# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The memory deciders of docs/recipes.md, installed as their packages
install them, their services running: systemd-oomd killing a run for
its slice's memory pressure and for the host's swap, and earlyoom
ending a run that brings MemAvailable under its threshold.  Each
command runs as written; each kill is held to its status, the unit's
result and the daemon's own journal line, to a time bound, and to the
same run going on without the rule or the daemon.

The recipes write units and drop-ins in /etc, turn swap on and stop
earlyoom for a while: they run only where RAMSOAK_THROWAWAY_HOST=1 says
the host is a throwaway one (the VM), and skip elsewhere."""
import os
import re
import shutil
import signal
import subprocess

import pytest

from ramsoak_tools.monitoring import MIB, commands
from ramsoak_tools.waiting import DAEMON, QUERY, SOAK, STOP, wait_until
from tests.recipes.shared import lacking
from tests.recipes.test_pressure import swap
from tests.recipes import test_systemd
from tests.recipes.test_systemd import terminal_run

pytestmark = [pytest.mark.root, pytest.mark.vm]

# systemd as init and cgroup v2, as root; the units a case names, gone
# at its end: as the systemd recipes have them.
systemd = test_systemd.systemd
scopes = test_systemd.scopes

# systemd-oomd kills a swapping run in the pressure slice once its
# pressure has been over the limit for the slice's 5 s after its swap
# filled, and within this many seconds; measured (hosts.md), about 19 s.
PRESSURE_KILL_WITHIN = 60
PRESSURE_SLICE = "/sys/fs/cgroup/soak.slice/soak-pressure.slice"
# The swap rule kills once the run's swap passes 10% of the host's: its
# run ends with 0 in about 17 s without the rule.  Measured, 13.1 to
# 14.2 s.
SWAP_KILL_WITHIN = 60
# earlyoom ends its run before the run's MemoryMax would: measured, 68.8
# to 74.7 s from the start, and 73 to 75 s to MemoryMax without it.
EARLYOOM_KILL_WITHIN = 300


@pytest.fixture(scope="module")
def throwaway(systemd):
    if os.environ.get("RAMSOAK_THROWAWAY_HOST") != "1":
        pytest.skip("writes units and drop-ins in /etc, turns swap on and "
                    "stops earlyoom: only on a throwaway host "
                    "(RAMSOAK_THROWAWAY_HOST=1)")


def running(service):
    if subprocess.run(["systemctl", "is-active", "--quiet", service],
                      timeout=QUERY).returncode != 0:
        lacking("%s is not running: install its package" % service)


@pytest.fixture(scope="module")
def oomd(throwaway):
    """systemd-oomd running, and the recipe's drop-in and slices gone at
    the end, by the recipe's own commands."""
    running("systemd-oomd.service")
    try:
        yield
    finally:
        done = script("When done, remove the drop-in and")
        assert done.returncode == 0, done.stdout


def script(lead, edit=None):
    """The block under LEAD, run as one bash script, EDIT(text) first."""
    text = "\n".join(commands(lead)) + "\n"
    if edit:
        text = edit(text)
    return subprocess.run(["bash", "-e", "-c", text], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL,
                          timeout=QUERY)


def rule(lead, on):
    """The block under LEAD with its slice's rule on, as written, or off."""
    done = script(lead, None if on else lambda t: re.sub(
        r"(ManagedOOM(?:MemoryPressure|Swap))=kill", r"\1=auto", t))
    assert done.returncode == 0, done.stdout + done.stderr
    if not on:
        assert "=kill" not in open(
            re.search(r">\s*(/etc/systemd/system/\S+\.slice)",
                      "\n".join(commands(lead))).group(1)).read()


def reset(unit):
    """UNIT's failed state gone, so that the next run may take its name."""
    subprocess.run(["systemctl", "reset-failed", unit], capture_output=True,
                   timeout=QUERY)


def fresh_slice():
    """The pressure slice stopped, so that its cgroup, and what
    systemd-oomd recalls of it (its pressure, its last reclaim), start
    anew with the next run: else one case's stall kills the next run at
    once."""
    reset("soak-pressure.scope")
    subprocess.run(["systemctl", "stop", "soak-pressure.slice"],
                   capture_output=True, timeout=QUERY)
    assert wait_until(lambda: not os.path.exists(PRESSURE_SLICE), DAEMON), \
        "the pressure slice's cgroup is still there"


def result(unit):
    return subprocess.run(["systemctl", "show", "--property=Result",
                           "--value", unit], capture_output=True,
                          text=True, timeout=QUERY).stdout.strip()


def cursor():
    """Where the journal stands now."""
    shown = subprocess.run(["journalctl", "--no-pager", "-n", "1", "-o", "cat",
                            "--show-cursor"], capture_output=True,
                           text=True, timeout=QUERY).stdout
    return re.search(r"^-- cursor: (.+)$", shown, re.M).group(1)


def journal(unit, after, pattern=None):
    """UNIT's journal after the cursor AFTER, once it shows PATTERN if
    one is given: journald takes a moment to store a line."""
    def text():
        return subprocess.run(["journalctl", "--no-pager", "-o", "cat", "-u",
                               unit, "--after-cursor", after],
                              capture_output=True, text=True, timeout=QUERY).stdout
    if pattern:
        wait_until(lambda: re.search(pattern, text(), re.M), DAEMON)
    return text()


def meminfo():
    with open("/proc/meminfo") as f:
        return {k: int(v) * 1024 for k, v in
                re.findall(r"^(\w+):\s+(\d+) kB$", f.read(), re.M)}


class decided_run(terminal_run):
    """terminal_run, with the highest full avg10 of the run's cgroup, the
    lowest MemAvailable of the host while it ran, and whether it ran
    until its timeout."""

    def __init__(self, command, env, timeout=SOAK):
        self.most_full, self.least_available = 0.0, None
        self.started = cursor()
        super().__init__(command, env, timeout=timeout)
        self.timed_out = self.seconds >= timeout

    def watch(self):
        super().watch()
        full = re.search(r"^full avg10=([\d.]+)", self.pressure or "", re.M)
        if full:
            self.most_full = max(self.most_full, float(full.group(1)))
        available = meminfo()["MemAvailable"]
        if self.least_available is None or available < self.least_available:
            self.least_available = available


def test_oomd_kills_a_swapping_run_for_its_slices_pressure_and_without_the_rule_it_goes_on_throttled(
        oomd, env, scopes):
    scopes.append("soak-pressure.scope")
    lead = "As root, make a slice whose cgroup may be stalled"
    command, = commands("and let it swap up to a limit")
    fresh_slice()
    with swap("disk"):
        rule(lead, on=True)
        r = decided_run(command, env, timeout=PRESSURE_KILL_WITHIN)
        assert not r.timed_out, r.lines[-3:]
        assert r.status == 137, r.lines[-3:]
        assert result("soak-pressure.scope") == "oom-kill"
        line = (r"^Killed /soak\.slice/soak-pressure\.slice/soak-pressure\.scope "
                r"due to memory pressure for /soak\.slice/soak-pressure\.slice "
                r"being ([\d.]+)% > 20\.00% for > 5s with reclaim activity")
        said = re.search(line, journal("systemd-oomd", r.started, line), re.M)
        assert said, journal("systemd-oomd", r.started)
        unit_line = r"systemd-oomd killed 1 process\(es\) in this unit"
        assert re.search(unit_line, journal("soak-pressure.scope", r.started,
                                            unit_line))
        # Past the mark, for the slice's 5 s at least; short of the block
        # limit.
        blocks = max(r.allocated())
        assert 64 < blocks < 1000, blocks
        assert r.seconds > 5, r.seconds
        assert r.most_full > 20, r.pressure
        print("oomd pressure: killed after %.1f s and %d blocks, %.1f MiB "
              "swapped; oomd read %s%%, the scope's full avg10 at most %.1f%%"
              % (r.seconds, blocks,
                 r.peak.get("memory.swap.current", 0) / MIB, said.group(1),
                 r.most_full))

        reset("soak-pressure.scope")
        rule(lead, on=False)
        off = decided_run(command, env, timeout=PRESSURE_KILL_WITHIN)
        # Still throttled past its swap when the bound passed, never
        # killed.
        assert off.timed_out, off.lines[-3:]
        assert 256 < max(off.allocated()) < 1000, off.lines[-3:]
        assert "Killed" not in journal("systemd-oomd", off.started)
        print("rule off: %d blocks after %.1f s, full avg10 at most %.1f%%"
              % (max(off.allocated()), off.seconds, off.most_full))
    reset("soak-pressure.scope")


def test_oomd_does_not_kill_a_run_with_no_swap_whose_program_is_cached(
        oomd, env, scopes):
    scopes.append("soak-pressure.scope")
    # The program's pages in the page cache, charged here: in the scope,
    # nothing is left that reclaim could take.
    warm = subprocess.run(["ramsoak", "1"], env=env, capture_output=True,
                          timeout=QUERY)
    assert warm.returncode == 0, warm
    command, = commands("and let it swap up to a limit")
    fresh_slice()
    rule("As root, make a slice whose cgroup may be stalled", on=True)
    r = decided_run(command, env, timeout=PRESSURE_KILL_WITHIN)
    # Stalled over the mark, hard, and still running when the bound
    # passed.
    assert r.timed_out, r.lines[-3:]
    assert 64 < max(r.allocated()) < 256, r.lines[-3:]
    assert r.most_full > 80, r.pressure
    assert "Killed" not in journal("systemd-oomd", r.started)
    print("no swap: %d blocks after %.1f s, full avg10 at most %.1f%%, "
          "never killed" % (max(r.allocated()), r.seconds, r.most_full))


def test_oomd_kills_a_run_for_the_hosts_swap_and_without_the_rule_it_ends_with_0(
        oomd, env, scopes):
    scopes.append("soak-swap.scope")
    lead = "lower the limit to 10% in a drop-in"
    command, = commands("With swap on the host")
    with swap("disk"):
        rule(lead, on=True)
        r = decided_run(command, env, timeout=SWAP_KILL_WITHIN)
        assert not r.timed_out, r.lines[-3:]
        assert r.status == 137, r.lines[-3:]
        assert result("soak-swap.scope") == "oom-kill"
        line = (r"^Killed /soak\.slice/soak-swap\.slice/soak-swap\.scope due "
                r"to memory used \((\d+)\) / total \((\d+)\) and swap used "
                r"\((\d+)\) / total \((\d+)\) being more than 10\.00%")
        said = re.search(line, journal("systemd-oomd", r.started, line), re.M)
        assert said, journal("systemd-oomd", r.started)
        used, total, swapped, swap_total = map(int, said.groups())
        assert swapped > swap_total / 10 and used > total / 10, said.group(0)
        blocks = max(r.allocated())
        # Past MemoryMax, which only swap allows, and short of the limit.
        assert 512 < blocks < 700, blocks
        print("oomd swap: killed after %.1f s and %d blocks, %.1f MiB of "
              "%.1f MiB swap used" % (r.seconds, blocks, swapped / MIB,
                                      swap_total / MIB))

        reset("soak-swap.scope")
        rule(lead, on=False)
        off = decided_run(command, env, timeout=SWAP_KILL_WITHIN * 3)
        assert off.status == 0, off.lines[-3:]
        assert max(off.allocated()) == 700
        assert "Killed" not in journal("systemd-oomd", off.started)
        print("rule off: ended with 0 after %.1f s, %.1f MiB in swap at most"
              % (off.seconds, off.peak.get("memory.swap.current", 0) / MIB))


class bystander:
    """A small run held beside the soak: ramsoak-quiet stopped once it
    holds 16 MiB, which earlyoom must leave alone."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            [shutil.which("ramsoak-quiet", path=env["PATH"]), "64"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        statm = "/proc/%d/statm" % self.process.pid
        assert wait_until(lambda: int(open(statm).read().split()[1]) *
                          os.sysconf("SC_PAGE_SIZE") >= 16 * MIB, STOP,
                          interval=0.005), "the bystander never grew"
        self.process.send_signal(signal.SIGSTOP)

    def survived(self):
        """Let go on: it ends with 0 only if no signal waited for it."""
        self.process.send_signal(signal.SIGCONT)
        return self.process.wait(timeout=DAEMON) == 0


@pytest.fixture
def earlyoom(throwaway):
    running("earlyoom.service")
    yield
    # Running as it was, whatever the case did.
    subprocess.run(["systemctl", "start", "earlyoom"], check=True,
                   timeout=QUERY)


def test_earlyoom_ends_a_run_under_its_threshold_and_spares_a_small_process(
        earlyoom, env, scopes):
    scopes.append("soak-early.scope")
    command, = commands("on a 4 GiB host with no swap:")
    by = bystander(env)
    try:
        r = decided_run(command, env, timeout=EARLYOOM_KILL_WITHIN)
    finally:
        spared = by.survived()
    assert not r.timed_out, r.lines[-3:]
    assert r.status in (143, 137), r.lines[-3:]
    said = journal("earlyoom", r.started, r"^process \d+ exited")
    low = re.findall(r"^mem avail: +(\d+) of +(\d+) MiB \( *([\d.]+)%\)",
                     said, re.M)
    sent = re.search(r'^sending (SIGTERM|SIGKILL) to process \d+ uid 0 '
                     r'"ramsoak": oom_score \d+, VmRSS (\d+) MiB', said, re.M)
    assert low and sent, said
    assert "low memory! at or below SIG" in said
    available, of, share = int(low[-1][0]), int(low[-1][1]), float(low[-1][2])
    assert share <= 10, low
    assert spared, "earlyoom ended the small process beside the soak"
    blocks = max(r.allocated())
    print("earlyoom: %s after %.1f s and %d blocks, VmRSS %s MiB; mem avail "
          "%d of %d MiB (%.2f%%); MemAvailable at least %.0f MiB as read here"
          % (sent.group(1), r.seconds, blocks, sent.group(2), available, of,
             share, r.least_available / MIB))

    reset("soak-early.scope")
    subprocess.run(["systemctl", "stop", "earlyoom"], check=True,
                   timeout=QUERY)
    try:
        stopped = decided_run(command, env, timeout=EARLYOOM_KILL_WITHIN)
    finally:
        subprocess.run(["systemctl", "start", "earlyoom"], check=True,
                   timeout=QUERY)
    # Without earlyoom, the run goes on to its MemoryMax and the kernel
    # ends it there.
    assert stopped.status == 137, stopped.lines[-3:]
    assert result("soak-early.scope") == "oom-kill"
    assert stopped.events.get("oom_kill", 0) >= 1, stopped.events
    assert max(stopped.allocated()) > blocks, (blocks, stopped.lines[-3:])
    print("earlyoom stopped: OOM-killed after %.1f s and %d blocks, "
          "MemAvailable at least %.0f MiB"
          % (stopped.seconds, max(stopped.allocated()),
             stopped.least_available / MIB))
