# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the pressure of a run really is, on the host kinds
docs/pressure.md gives figures for: each claim of its tables, with a
margin that fails if the claim stops holding.

Each case sets up the swap or the huge-page mode it needs, runs the
program in a cgroup of its own under cgroup v2, and puts the host back
as it was.  Since it turns the host's swap off and on, it runs only
where RAMSOAK_THROWAWAY_HOST=1 says the host is a throwaway one (the
VM), and skips elsewhere.
"""
import contextlib
import errno
import os
import shutil
import signal
import subprocess
import time

import pytest

from ramsoak_tools import cgroups, proc
from ramsoak_tools.terminal import terminal
from ramsoak_tools.waiting import (QUERY, SOAK, STOP, SWAP_OFF, during,
                                   wait_until)
from tests.recipes.shared import lacking

MIB = 1 << 20
# The memory limit and the blocks asked of each swap case.
LIMIT = 64 * MIB
BLOCKS = 200
# On disk swap and zram, at least this much of a run is swapped out:
# 200 MiB asked under 64 MiB leaves about 140 MiB for swap.
SWAPPED_AT_LEAST = 100 * MIB
# zram and zswap hold what a run swaps in at most this share of it: the
# pages are same-filled (ramsoak) or nearly so (ramsoak-quiet).
COMPRESSED_SHARE_AT_MOST = 0.05
# Resident anonymous memory at a progress line N: N MiB and a page of
# each block's own mapping, plus this much of the program's own.
OWN_AT_MOST = 512 << 10
# After the run ends, or is killed, its group's memory is back within
# this much of none within this many seconds of the parent's wait.
GIVE_BACK_WITHIN = MIB
GIVE_BACK_SECONDS = 1.0
# What the run's group shows in memory.pressure, for some and for full
# alike: the highest avg10 (per cent) and the stall per second of run
# (total= over the run's seconds), each held between a floor and a
# ceiling.  A run is one process, so its full is its some.  Measured
# (docs/maintainers/hosts.md), the highest avg10 and the stall were: with
# no swap, 0 and 8 to 15 ms a second; with each swap, 4.9 to 12.8 and 126
# to 377 ms; 2 blocks over memory.high, 4.2 to 9.4 and 234 to 536 ms; 8
# blocks over, 79 to 98 and 913 to 981 ms.
PRESSURE = {
    # Killed at the limit, stalling hardly at all on the way.
    "none": dict(avg10=(0, 5), stall=(0, 0.1)),
    # Each swap stalls the run as its pages go out.
    "disk": dict(avg10=(1, 100), stall=(0.04, 1)),
    "zram": dict(avg10=(1, 100), stall=(0.04, 1)),
    "zswap": dict(avg10=(1, 100), stall=(0.04, 1)),
    # A little over memory.high: throttled, but for a fraction of the run.
    "high-66": dict(avg10=(1, 25), stall=(0.05, 0.8)),
    # Far over it: stalled nearly all the time.
    "high-72": dict(avg10=(50, 100), stall=(0.6, 1)),
}
# The kernel works the pressure averages out every 2 s: a run's highest
# avg10 is read until a period after it ends.
AVERAGED_EVERY = 2.0


@pytest.fixture(scope="module")
def host():
    """This host, once it is known to be a throwaway one with what the
    cases need."""
    if os.environ.get("RAMSOAK_THROWAWAY_HOST") != "1":
        pytest.skip("turns swap off and on: only on a throwaway host "
                    "(RAMSOAK_THROWAWAY_HOST=1)")
    if os.geteuid() != 0:
        lacking("sets up swap as root")
    if not os.path.exists(os.path.join(cgroups.ROOT, "cgroup.controllers")):
        lacking("needs cgroup v2")
    for tool in ("swapon", "swapoff", "mkswap", "fallocate", "modprobe"):
        if not shutil.which(tool):
            lacking("no " + tool)
    with open(os.path.join(cgroups.ROOT, "cgroup.subtree_control"), "w") as f:
        f.write("+memory")


def write(path, value):
    with open(path, "w") as f:
        f.write(str(value))


def reset_zram():
    """zram0 emptied, once udev, which opens a new or freed device to
    probe it, has let it go."""
    def reset():
        try:
            write("/sys/block/zram0/reset", 1)
            return True
        except OSError as e:
            if e.errno != errno.EBUSY:
                raise
            return False
    assert wait_until(reset, STOP), "zram0 stayed busy"


ZSWAP = "/sys/module/zswap/parameters/enabled"


def read(path):
    with open(path) as f:
        return f.read().strip()


@contextlib.contextmanager
def swap(kind, size="512M"):
    """The host's swap replaced by KIND until the block ends: none, disk,
    zram, or zswap in front of disk.  The swap file, of SIZE, is in
    /var/tmp, since the kernel takes none on a tmpfs; zswap is off but
    for zswap's own cases."""
    if kind == "zswap" and not os.path.exists(ZSWAP):
        lacking("this kernel has no zswap")
    had = subprocess.run(["swapon", "--show=NAME", "--noheadings", "--raw"],
                         capture_output=True, text=True,
                         timeout=QUERY).stdout.split()
    zswap_was = read(ZSWAP) if os.path.exists(ZSWAP) else None
    subprocess.run(["swapoff", "-a"], check=True, timeout=SWAP_OFF)
    path = None
    try:
        if zswap_was is not None:
            write(ZSWAP, "Y" if kind == "zswap" else "N")
        if kind in ("disk", "zswap"):
            path = os.path.join("/var/tmp", "ramsoak-pressure-swapfile")
            subprocess.run(["fallocate", "-l", size, path], check=True,
                           timeout=QUERY)
            os.chmod(path, 0o600)
            subprocess.run(["mkswap", "-q", path], check=True, timeout=QUERY)
            subprocess.run(["swapon", path], check=True, timeout=QUERY)
        elif kind == "zram":
            subprocess.run(["modprobe", "zram", "num_devices=1"], check=True,
                           timeout=QUERY)
            reset_zram()
            write("/sys/block/zram0/disksize", 2 << 30)
            subprocess.run(["mkswap", "-q", "/dev/zram0"], check=True,
                           timeout=QUERY)
            subprocess.run(["swapon", "/dev/zram0"], check=True,
                           timeout=QUERY)
        yield
    finally:
        subprocess.run(["swapoff", "-a"], check=True, timeout=SWAP_OFF)
        if kind == "zram":
            reset_zram()
        if path:
            os.remove(path)
        if zswap_was is not None:
            write(ZSWAP, zswap_was)
        for name in had:
            subprocess.run(["swapon", name], check=True, timeout=QUERY)


@contextlib.contextmanager
def group(name, **limits):
    """A cgroup of the run's own, with memory.LIMIT for each limit."""
    path = os.path.join(cgroups.ROOT,
                        cgroups.own_name("ramsoak-pressure-" + name))
    cgroups.make_own(path)
    try:
        for key, value in limits.items():
            write(os.path.join(path, "memory." + key.replace("_", ".")),
                  value)
        yield path
    finally:
        os.rmdir(path)


def started(path, argv, **kw):
    return subprocess.Popen(argv, preexec_fn=lambda: write(
        os.path.join(path, "cgroup.procs"), os.getpid()), **kw)


def stat(path, name):
    with open(os.path.join(path, name)) as f:
        return int(f.read())


def zram_stat():
    with open("/sys/block/zram0/mm_stat") as f:
        fields = [int(v) for v in f.read().split()]
    return {"orig_data_size": fields[0], "mem_used_max": fields[4]}


def zswap_stat(path):
    """What zswap holds of the group PATH: the pages' own size
    (zswapped) and what they take in its pool (zswap), in bytes."""
    with open(os.path.join(path, "memory.stat")) as f:
        fields = dict(line.split() for line in f)
    return {"zswapped": int(fields["zswapped"]), "zswap": int(fields["zswap"])}


def program(env, name):
    return shutil.which(name, path=env["PATH"])


def pressure(path):
    """The group PATH's memory.pressure: for some and full, avg10 in per
    cent and total in seconds."""
    with open(os.path.join(path, "memory.pressure")) as f:
        rows = [line.split() for line in f]
    return {row[0]: {k: float(v) / (1e6 if k == "total" else 1)
                     for k, v in (field.split("=") for field in row[1:])}
            for row in rows}


def watched(path, run, sample=lambda: None):
    """Waits for RUN in the group PATH, calling SAMPLE every 50 ms, and
    gives what the group's memory.pressure showed: for some and full,
    the highest avg10 and the stall per second of run."""
    began = time.monotonic()
    highest = dict(some=0.0, full=0.0)

    def look():
        now = pressure(path)
        for kind in highest:
            highest[kind] = max(highest[kind], now[kind]["avg10"])
        return now

    def ended():
        if run.poll() is not None:
            return True
        sample()
        look()
        return False
    if not wait_until(ended, SOAK, interval=0.05):
        run.kill()
        run.wait(timeout=STOP)
        pytest.fail("%s still ran after %d s" % (run.args, SOAK))
    seconds = time.monotonic() - began
    stalled = look()
    during(look, 1.25 * AVERAGED_EVERY, interval=0.05)
    return {kind: (highest[kind], stalled[kind]["total"] / seconds)
            for kind in highest}


def assert_pressure(seen, case):
    for kind in ("some", "full"):
        avg10, stall = seen[kind]
        low, high = PRESSURE[case]["avg10"]
        assert low <= avg10 <= high, (case, kind, "avg10", avg10)
        low, high = PRESSURE[case]["stall"]
        assert low <= stall <= high, (case, kind, "stall per s", stall)
    assert seen["full"][1] >= 0.9 * seen["some"][1], seen


SWAP_CASES = [(kind, prog) for kind in ("none", "disk", "zram", "zswap")
              for prog in ("ramsoak", "ramsoak-quiet")]


@pytest.mark.parametrize("kind,name", SWAP_CASES,
                         ids=["%s-%s" % c for c in SWAP_CASES])
def test_a_run_under_64_mib_with_swap_allowed(host, env, kind, name):
    with swap(kind), group(kind, max=LIMIT,
                                    swap_max="max") as path:
        run = started(path, [program(env, name), str(BLOCKS)],
                      stdout=subprocess.PIPE, text=True)
        swapped = held = 0

        def sample():
            nonlocal swapped, held
            if kind == "zram":
                swapped = max(swapped, zram_stat()["orig_data_size"])
            elif os.path.exists(ZSWAP):
                # zswap's own cases; on disk, where it is off, none.
                now = zswap_stat(path)
                swapped = max(swapped, now["zswapped"])
                held = max(held, now["zswap"])
        seen = watched(path, run, sample)
        lines = run.stdout.read().splitlines()
        with open(os.path.join(path, "memory.events")) as f:
            killed = dict(line.split() for line in f)["oom_kill"]
        swap_peak = stat(path, "memory.swap.peak")
        if kind == "zram":
            held = zram_stat()["mem_used_max"]
    if kind == "none":
        # Nothing to swap to: the limit ends it.
        assert run.returncode == -9 and killed != "0"
        assert_pressure(seen, kind)
        return
    assert run.returncode == 0 and killed == "0"
    if name == "ramsoak":
        assert len(lines) == BLOCKS
    assert swap_peak >= SWAPPED_AT_LEAST
    if kind == "disk":
        assert swapped == held == 0, (held, swapped)
    else:
        assert swapped >= SWAPPED_AT_LEAST
        assert held <= COMPRESSED_SHARE_AT_MOST * swapped, (held, swapped)
    assert_pressure(seen, kind)


# memory.high at 64 MiB with no swap: a run 2 blocks over it, as
# recipes.md's, and one 8 blocks over.
HIGH = [(blocks, name) for blocks in (66, 72)
        for name in ("ramsoak", "ramsoak-quiet")]


@pytest.mark.parametrize("blocks,name", HIGH,
                         ids=["%d-%s" % c for c in HIGH])
def test_a_run_over_memory_high_with_no_swap(host, env, blocks, name):
    with swap("none"), group("high", high=LIMIT, swap_max=0) as path:
        run = started(path, [program(env, name), str(blocks)],
                      stdout=subprocess.PIPE, text=True)
        seen = watched(path, run)
        lines = run.stdout.read().splitlines()
        with open(os.path.join(path, "memory.events")) as f:
            events = dict(line.split() for line in f)
    # Throttled, never killed: every block, and exit 0.
    assert run.returncode == 0
    assert events["high"] != "0" and events["max"] == events["oom_kill"] == "0"
    if name == "ramsoak":
        assert len(lines) == blocks
    assert_pressure(seen, "high-%d" % blocks)


def progress(argv):
    """The run of ARGV on a terminal, where each progress line comes as
    it is printed, and the block counts of its lines as they come."""
    run = terminal(argv)

    def counts():
        try:
            for line in run.lines(SOAK):
                yield int(line.split()[1])
        finally:
            run.close()
    return run.process, counts()


def resident_at_lines(argv, wanted):
    """RssAnon and AnonHugePages, in bytes, of the run when it prints each
    progress line of WANTED."""
    run, counts = progress(argv)
    seen = {}
    for n in counts:
        if n in wanted:
            seen[n] = (kib(run.pid, "status", "RssAnon"),
                       kib(run.pid, "smaps_rollup", "AnonHugePages"))
    assert run.wait(timeout=SOAK) == 0
    return seen


def kib(pid, name, field):
    with open("/proc/%d/%s" % (pid, name)) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) << 10
    raise AssertionError("no %s in /proc/%d/%s" % (field, pid, name))


THP = "/sys/kernel/mm/transparent_hugepage/enabled"
KHUGEPAGED = "/sys/kernel/mm/transparent_hugepage/khugepaged/"


@contextlib.contextmanager
def settings(values):
    """Each file of VALUES written with its value until the block ends,
    then put back; of a choice such as THP's "always [madvise] never",
    the one in brackets."""
    was = {}
    for path in values:
        now = read(path)
        was[path] = now.split("[")[1].split("]")[0] if "[" in now else now
    try:
        for path, value in values.items():
            write(path, value)
        yield
    finally:
        for path, value in was.items():
            write(path, value)


@pytest.mark.parametrize("mode", ["never", "madvise", "always"])
def test_huge_pages_neither_double_a_block_nor_leave_one_out(host, env,
                                                             mode):
    # What the blocks' faults give, as each is written: khugepaged, which
    # may later turn them into huge pages (the held case below), is held
    # off for the run.  Its pass at the new setting comes at once, before
    # the run.
    with settings({THP: mode, KHUGEPAGED + "scan_sleep_millisecs": 3600000}):
        time.sleep(1)
        wanted = {1, 10, 100, 200, 399}
        seen = resident_at_lines([program(env, "ramsoak"), "400"], wanted)
    assert set(seen) == wanted
    for n, (resident, huge) in seen.items():
        assert n * MIB <= resident <= n * (MIB + 4096) + OWN_AT_MOST, n
        assert huge == 0, n


def anonymous_mappings(pid):
    """The sizes of the process's mappings of no file and no name of at
    least a block, in bytes."""
    sizes = []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split()
            start, end = (int(a, 16) for a in fields[0].split("-"))
            if len(fields) == 5 and end - start >= MIB:
                sizes.append(end - start)
    return sizes


# A held run of this many blocks, 50 more to come after it is let go.
# Under "always", khugepaged, run every 10 ms over 256 MiB of pages,
# turns at least half of it into huge pages within this many seconds
# (measured: all but 2 MiB of it, by the time it was stopped); in the
# other modes none, in this many seconds of such passes.
HELD = 100
HUGE_AT_LEAST = HELD // 2 * MIB
KHUGEPAGED_SECONDS = 30
KHUGEPAGED_NONE_SECONDS = 5


@pytest.mark.parametrize("mode", ["never", "madvise", "always"])
def test_a_held_run_turns_to_huge_pages_only_where_they_are_always(
        host, env, mode):
    fast = {KHUGEPAGED + "scan_sleep_millisecs": 10,
            KHUGEPAGED + "pages_to_scan": 65536}
    with settings(dict(fast, **{THP: mode})):
        run, counts = progress([program(env, "ramsoak"), str(HELD + 50)])
        try:
            assert HELD in counts
            os.kill(run.pid, signal.SIGSTOP)
            assert wait_until(lambda: proc.stat_fields(run.pid)[0] == "T",
                              STOP)
            mappings = anonymous_mappings(run.pid)
            before = kib(run.pid, "status", "RssAnon")

            def huge():
                return kib(run.pid, "smaps_rollup", "AnonHugePages")
            if mode == "always":
                wait_until(lambda: huge() >= HUGE_AT_LEAST,
                           KHUGEPAGED_SECONDS)
            else:
                wait_until(lambda: huge() > 0, KHUGEPAGED_NONE_SECONDS)
            turned, after = huge(), kib(run.pid, "status", "RssAnon")
        finally:
            os.kill(run.pid, signal.SIGCONT)
        rest = list(counts)
        assert run.wait(timeout=SOAK) == 0 and rest[-1] == HELD + 50
    # The blocks are one mapping, each 1 MiB and the page of malloc's
    # header, joined by the kernel.
    assert len(mappings) == 1, mappings
    assert HELD * (MIB + 4096) <= mappings[0] <= \
        HELD * (MIB + 4096) + OWN_AT_MOST, mappings
    # Huge pages hold what was written, no more.
    assert after - before < MIB, (before, after)
    if mode == "always":
        assert turned >= HUGE_AT_LEAST, turned
    else:
        assert turned == 0, turned


# 256 MiB and 1 GiB; the page's figures for as much as the host holds
# came out the same, and take a minute each to make.  zswap's entries
# each hold a slot of the 512 MiB swap file as well, so half of 256 MiB.
GIVE_BACK = [(s, n, how) for s in ("none", "zram") for n in (256, 1024)
             for how in ("exit", "oom")] + \
    [("zswap", 256, how) for how in ("exit", "oom")]


@pytest.mark.parametrize("kind,blocks,how", GIVE_BACK,
                         ids=["%s-%d-%s" % c for c in GIVE_BACK])
def test_memory_is_given_back_at_once(host, env, kind, blocks, how):
    limits, asked = {}, blocks
    if how == "oom":
        # Killed a few blocks short of BLOCKS, with nothing to swap.
        limits, asked = dict(max=(blocks - 8) * MIB, swap_max=0), blocks + 50
    elif kind != "none":
        # Half of it swapped.
        limits = dict(max=blocks // 2 * MIB, swap_max="max")
    with swap(kind), group("give-back", **limits) as path:
        run = started(path, [program(env, "ramsoak-quiet"), str(asked)])
        status = run.wait(timeout=SOAK)
        assert wait_until(lambda: stat(path, "memory.current") <=
                          GIVE_BACK_WITHIN, GIVE_BACK_SECONDS,
                          interval=0.001), stat(path, "memory.current")
        peak = stat(path, "memory.peak")
    assert status == (0 if how == "exit" else -9)
    assert peak >= (blocks // 2 if kind != "none" and how == "exit"
                    else blocks - 8) * MIB
