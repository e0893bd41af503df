# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The memory deciders of docs/recipes.md, installed as their packages
install them, their services running: systemd-oomd killing a run for
its slice's memory pressure and for the host's swap; earlyoom, by its
service and run by hand, and nohang ending a run that brings
MemAvailable under their thresholds; oomd killing nothing as installed
and, given the v2 tree, a run that fills the swap; low-memory-monitor,
told to kill, leaving a run with no swap to its group's limit.  Each
host-wide decider is held alone, the others' services stopped.  Each
command runs as written; each kill is held to its status, the unit's
result and the daemon's own journal line, to a time bound, and to the
same run going on, or ended by its group's limit, without the daemon.

The recipes write units and drop-ins in /etc, turn swap on and stop
the deciders' services for a while: they run only where
RAMSOAK_THROWAWAY_HOST=1 says the host is a throwaway one (the VM), and
skip elsewhere."""
import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile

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
# to 74.7 s from the start, and 73 to 75 s to MemoryMax without it; run
# by hand, 72.8 s.  nohang, likewise: 81.8 s, and 82.6 s to MemoryMax
# without it.
EARLYOOM_KILL_WITHIN = 300
NOHANG_KILL_WITHIN = 300
# oomd, given the v2 tree, kills a run that fills the host's swap:
# measured, 39.8 s; 40.7 s to its end as installed.
OOMD_KILL_WITHIN = 180
KILL_LINE = (r"system\.slice/soak-oomd\.scope \d+ ruleset:\[protection against "
             r"low swap\] .*killer:kill_by_swap_usage")
# The deciders that watch the whole host's memory, each with a service
# of its package's: one case holds one of them, the others stopped.
# nohang's package enables two services that conflict, nohang and
# nohang-desktop: after a boot either may be the one running.
HOST_DECIDERS = ("earlyoom", "nohang", "nohang-desktop", "oomd",
                 "low-memory-monitor")


@pytest.fixture(scope="module")
def throwaway(systemd):
    if os.environ.get("RAMSOAK_THROWAWAY_HOST") != "1":
        pytest.skip("writes units and drop-ins in /etc, turns swap on and "
                    "stops earlyoom: only on a throwaway host "
                    "(RAMSOAK_THROWAWAY_HOST=1)")


def running(service):
    if not active(service):
        lacking("%s is not running: install its package" % service)


def active(service):
    return subprocess.run(["systemctl", "is-active", "--quiet", service],
                          timeout=QUERY).returncode == 0


def systemctl(*args):
    subprocess.run(["systemctl"] + list(args), check=True, timeout=QUERY)


@contextlib.contextmanager
def alone(decider=None):
    """DECIDER's service running, and every other host-wide decider's
    stopped, as systemctl shows them, until the block ends: with several
    at once the first whose threshold a soak meets acts (earlyoom's 10%
    before nohang's 5%).  Each is as it was at the end."""
    was = {d: active(d) for d in HOST_DECIDERS}
    try:
        for d in HOST_DECIDERS:
            systemctl("start" if d == decider else "stop", d)
        shown = {d: active(d) for d in HOST_DECIDERS}
        assert shown == {d: d == decider for d in HOST_DECIDERS}, shown
        yield
    finally:
        for d, on in was.items():
            systemctl("start" if on else "stop", d)


@pytest.fixture(scope="module")
def systemd_oomd(throwaway):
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


def signalled(after):
    """The whole journal's lines after the cursor AFTER that tell of a
    signal sent or a process ended: what to show when a run ended
    otherwise than a case holds."""
    shown = subprocess.run(["journalctl", "--no-pager", "-o", "short-monotonic",
                            "--after-cursor", after], capture_output=True,
                           text=True, timeout=QUERY).stdout
    return "\n".join(line for line in shown.splitlines() if re.search(
        r"SIG|[Kk]ill|victim|low memory|oom", line))[-3000:]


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


def race(run, r, what):
    """Where RAMSOAK_RACE_SAMPLES names a file, R's blocks over time and
    WHAT ended it, as RUN, for bench/plot_race.py's chart."""
    path = os.environ.get("RAMSOAK_RACE_SAMPLES")
    if not path:
        return
    allocated = r.allocated()
    with open(path, "a") as f:
        # Each 25th block and the last: a line a chart can draw.
        for blocks, seconds in sorted(allocated.items()):
            if blocks % 25 == 0 or blocks == max(allocated):
                f.write("sample\t%s\t%.3f\t%d\n" % (run, seconds, blocks))
        f.write("end\t%s\t%.3f\t%d\t%s\n" % (run, r.seconds,
                                              max(allocated), what))


def test_systemd_oomd_kills_a_swapping_run_for_its_slices_pressure_and_without_the_rule_it_goes_on_throttled(
        systemd_oomd, env, scopes):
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


def test_systemd_oomd_does_not_kill_a_run_with_no_swap_whose_program_is_cached(
        systemd_oomd, env, scopes):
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


def test_systemd_oomd_kills_a_run_for_the_hosts_swap_and_without_the_rule_it_ends_with_0(
        systemd_oomd, env, scopes):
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


def test_earlyoom_ends_a_run_under_its_threshold_and_spares_a_small_process(
        earlyoom, env, scopes):
    scopes.append("soak-early.scope")
    command, = commands("on a 4 GiB host with no swap:")
    with alone("earlyoom"):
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
    race("earlyoom, MemoryMax=3300M", r, "%s from earlyoom" % sent.group(1))

    reset("soak-early.scope")
    with alone(None):
        stopped = decided_run(command, env, timeout=EARLYOOM_KILL_WITHIN)
    # Without earlyoom, the run goes on to its MemoryMax and the kernel
    # ends it there.
    assert stopped.status == 137, (stopped.lines[-3:],
                                   signalled(stopped.started))
    assert result("soak-early.scope") == "oom-kill"
    assert stopped.events.get("oom_kill", 0) >= 1, stopped.events
    assert max(stopped.allocated()) > blocks, (blocks, stopped.lines[-3:])
    print("earlyoom stopped: OOM-killed after %.1f s and %d blocks, "
          "MemAvailable at least %.0f MiB"
          % (stopped.seconds, max(stopped.allocated()),
             stopped.least_available / MIB))
    race("none, MemoryMax=3300M", stopped, "the kernel at MemoryMax")


def test_nohang_ends_a_run_under_its_threshold_and_without_it_the_limit_does(
        throwaway, env, scopes):
    if not (active("nohang") or active("nohang-desktop")):
        lacking("neither of nohang's services is running: install nohang")
    scopes.append("soak-nohang.scope")
    command, = commands("with earlyoom stopped; on a 4 GiB host without swap:")
    with alone("nohang"):
        r = decided_run(command, env, timeout=NOHANG_KILL_WITHIN)
    assert not r.timed_out, r.lines[-3:]
    assert r.status in (143, 137), r.lines[-3:]
    said = journal("nohang", r.started, r"^\s*\[ OK \] Sending SIG")
    assert re.search(r"^\s*\[ OK \] Sending SIG(TERM|KILL) to ramsoak: 1$",
                     said, re.M), said
    assert re.search(r"^\s*cgroup_v2: /system\.slice/soak-nohang\.scope$",
                     said, re.M), said
    memory = re.search(r"^\s*total=(\d+), used=\d+, free=\d+, "
                       r"available=(\d+),", said, re.M)
    assert memory, said
    total, available = int(memory.group(1)), int(memory.group(2))
    # Its soft threshold, 5% of MemTotal, as installed.
    assert available <= total * 5 / 100, memory.group(0)
    blocks = max(r.allocated())
    print("nohang: status %d after %.1f s and %d blocks; available %d of "
          "%d MiB" % (r.status, r.seconds, blocks, available, total))
    race("nohang, MemoryMax=3500M", r, "SIGTERM from nohang")

    reset("soak-nohang.scope")
    with alone(None):
        stopped = decided_run(command, env, timeout=NOHANG_KILL_WITHIN)
    assert stopped.status == 137, (stopped.lines[-3:],
                                   signalled(stopped.started))
    assert result("soak-nohang.scope") == "oom-kill"
    assert max(stopped.allocated()) > blocks, (blocks, stopped.lines[-3:])
    print("nohang stopped: OOM-killed at MemoryMax after %.1f s and %d "
          "blocks" % (stopped.seconds, max(stopped.allocated())))
    race("none, MemoryMax=3500M", stopped, "the kernel at MemoryMax")


def test_low_memory_monitor_told_to_kill_leaves_a_run_with_no_swap_to_its_limit(
        throwaway, env, scopes):
    running("low-memory-monitor.service")
    scopes.append("soak-lmm.scope")
    command, = commands("the same soak in a scope of its own:")
    with alone("low-memory-monitor"):
        told = script("have the kernel's OOM killer act")
        assert told.returncode == 0, told.stdout + told.stderr
        try:
            r = decided_run(command, env, timeout=NOHANG_KILL_WITHIN)
        finally:
            done = script("When done, remove the file")
            assert done.returncode == 0, done.stdout + done.stderr
    # With nothing the kernel could reclaim, the host's pressure stays
    # low, and the group's limit ends the run.
    assert r.status == 137, (r.lines[-3:], signalled(r.started))
    assert result("soak-lmm.scope") == "oom-kill"
    assert max(r.allocated()) > 3000, r.lines[-3:]
    said = journal("low-memory-monitor", r.started)
    assert "killing task" not in said, said
    assert not os.path.exists("/etc/low-memory-monitor.conf")
    print("low-memory-monitor, TriggerKernelOom=true: OOM-killed at "
          "MemoryMax after %.1f s and %d blocks; it said %r"
          % (r.seconds, max(r.allocated()), said.strip()[-200:]))


def test_earlyoom_run_by_hand_ends_a_run_and_without_it_the_run_ends_with_0(
        earlyoom, env):
    # As on a host without systemd: the daemon in the foreground, as the
    # page runs it, the soak bounded by its block limit alone.
    daemon, = commands("in the foreground of a terminal of its own")
    soak = "\n".join(commands(
        "whose block limit leaves 5% of the host's memory free"))
    with alone(None), tempfile.TemporaryFile("w+") as out:
        by_hand = subprocess.Popen(["bash", "-c", daemon], stdout=out,
                                   stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            def said():
                out.seek(0)
                return out.read()
            assert wait_until(lambda: "sending SIGTERM when mem avail <= "
                              "10.00% and swap free <= 10.00%" in said(),
                              DAEMON), said()
            r = decided_run(soak, env, timeout=EARLYOOM_KILL_WITHIN)
        finally:
            # Ctrl-C, as the page stops it.
            os.killpg(by_hand.pid, signal.SIGINT)
            by_hand.wait(timeout=STOP)
        printed = said()
        assert not r.timed_out, r.lines[-3:]
        assert r.status == 143, r.lines[-3:]
        assert "low memory! at or below SIGTERM limits" in printed, printed
        sent = re.search(r'^sending SIGTERM to process \d+ uid 0 "ramsoak"',
                         printed, re.M)
        assert sent, printed[-2000:]
        blocks = max(r.allocated())
        print("earlyoom by hand: SIGTERM after %.1f s and %d blocks; it "
              "ended with %d on Ctrl-C" % (r.seconds, blocks,
                                            by_hand.returncode))
        race("earlyoom by hand, 5% left", r, "SIGTERM from earlyoom")

        off = decided_run(soak, env, timeout=EARLYOOM_KILL_WITHIN)
    assert off.status == 0, off.lines[-3:]
    assert max(off.allocated()) > blocks, (blocks, off.lines[-3:])
    print("no earlyoom: ended with 0 after %.1f s and %d blocks"
          % (off.seconds, max(off.allocated())))


def test_oomd_as_installed_kills_nothing_and_given_the_v2_tree_kills_by_swap(
        throwaway, env, scopes):
    running("oomd.service")
    scopes.append("soak-oomd.scope")
    command, = commands("run a soak that fills the swap:")
    defaults = "/etc/default/oomd"
    with open(defaults) as f:
        installed = f.read()
    # With 2 GiB of swap its rule (10% free) leaves the run 200 MiB to go
    # past it, some seconds, against oomd's reading every second.
    with swap("disk", "2G"), alone("oomd"):
        r = decided_run(command, env, timeout=OOMD_KILL_WITHIN)
        assert r.status == 0 and max(r.allocated()) == 2500, r.lines[-3:]
        said = journal("oomd", r.started, r"kill_by_swap_usage returned")
        assert re.search(r"SwapFree \d+MB is smaller than the threshold of "
                         r"\d+MB", said), said[-2000:]
        assert "Action=kill_by_swap_usage returned CONTINUE" in said, \
            said[-2000:]
        assert "Killed" not in said, said[-2000:]
        print("oomd as installed: ended with 0 after %.1f s, %.1f MiB "
              "swapped at most; it found nothing to kill"
              % (r.seconds, r.peak.get("memory.swap.current", 0) / MIB))

        reset("soak-oomd.scope")
        given = script("as that file says such a host needs")
        try:
            assert given.returncode == 0, given.stdout + given.stderr
            k = decided_run(command, env, timeout=OOMD_KILL_WITHIN)
            # It logs the kill a second after it, once the cgroup is
            # gone: read before it restarts.
            said = journal("oomd", k.started, KILL_LINE)
        finally:
            with open(defaults, "w") as f:
                f.write(installed)
            systemctl("restart", "oomd")
    assert k.status == 137, k.lines[-3:]
    picked = re.search(r'Picked "system\.slice/soak-oomd\.scope" \((\d+)MB\) '
                       r'based on swap usage at (\d+)MB', said)
    assert picked, said[-2000:]
    assert re.search(r"Killed 1: \d+\(ramsoak\)", said), said[-2000:]
    assert re.search(KILL_LINE, said, re.M), said[-2000:]
    blocks = max(k.allocated())
    assert 1024 < blocks < 2500, blocks
    print("oomd on the v2 tree: killed after %.1f s and %d blocks, %s MiB "
          "in swap" % (k.seconds, blocks, picked.group(2)))
