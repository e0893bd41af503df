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
import pty
import shutil
import subprocess
import time

import pytest

from ramsoak_tools import cgroups
from ramsoak_tools.waiting import STOP, wait_until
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
def swap(kind):
    """The host's swap replaced by KIND until the block ends: none, disk,
    zram, or zswap in front of disk.  The swap file is in /var/tmp,
    since the kernel takes none on a tmpfs; zswap is off but for zswap's
    own cases."""
    if kind == "zswap" and not os.path.exists(ZSWAP):
        lacking("this kernel has no zswap")
    had = subprocess.run(["swapon", "--show=NAME", "--noheadings", "--raw"],
                         capture_output=True, text=True).stdout.split()
    zswap_was = read(ZSWAP) if os.path.exists(ZSWAP) else None
    subprocess.run(["swapoff", "-a"], check=True)
    path = None
    try:
        if zswap_was is not None:
            write(ZSWAP, "Y" if kind == "zswap" else "N")
        if kind in ("disk", "zswap"):
            path = os.path.join("/var/tmp", "ramsoak-pressure-swapfile")
            subprocess.run(["fallocate", "-l", "512M", path], check=True)
            os.chmod(path, 0o600)
            subprocess.run(["mkswap", "-q", path], check=True)
            subprocess.run(["swapon", path], check=True)
        elif kind == "zram":
            subprocess.run(["modprobe", "zram", "num_devices=1"], check=True)
            reset_zram()
            write("/sys/block/zram0/disksize", 2 << 30)
            subprocess.run(["mkswap", "-q", "/dev/zram0"], check=True)
            subprocess.run(["swapon", "/dev/zram0"], check=True)
        yield
    finally:
        subprocess.run(["swapoff", "-a"], check=True)
        if kind == "zram":
            reset_zram()
        if path:
            os.remove(path)
        if zswap_was is not None:
            write(ZSWAP, zswap_was)
        for name in had:
            subprocess.run(["swapon", name], check=True)


@contextlib.contextmanager
def group(name, **limits):
    """A cgroup of the run's own, with memory.LIMIT for each limit."""
    path = os.path.join(cgroups.ROOT, "ramsoak-pressure-" + name)
    os.mkdir(path)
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
        while run.poll() is None:
            if kind == "zram":
                swapped = max(swapped, zram_stat()["orig_data_size"])
            elif os.path.exists(ZSWAP):
                # zswap's own cases; on disk, where it is off, none.
                now = zswap_stat(path)
                swapped = max(swapped, now["zswapped"])
                held = max(held, now["zswap"])
            time.sleep(0.05)
        lines = run.stdout.read().splitlines()
        with open(os.path.join(path, "memory.events")) as f:
            killed = dict(line.split() for line in f)["oom_kill"]
        swap_peak = stat(path, "memory.swap.peak")
        if kind == "zram":
            held = zram_stat()["mem_used_max"]
    if kind == "none":
        # Nothing to swap to: the limit ends it.
        assert run.returncode == -9 and killed != "0"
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


def resident_at_lines(argv, wanted):
    """RssAnon and AnonHugePages, in bytes, of the run when it prints each
    progress line of WANTED, read on a terminal, where each line comes
    as it is printed."""
    master, slave = pty.openpty()
    run = subprocess.Popen(argv, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    seen, pending = {}, b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            n = int(line.split()[1])
            if n in wanted:
                seen[n] = (kib(run.pid, "status", "RssAnon"),
                           kib(run.pid, "smaps_rollup", "AnonHugePages"))
    os.close(master)
    assert run.wait() == 0
    return seen


def kib(pid, name, field):
    with open("/proc/%d/%s" % (pid, name)) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) << 10
    raise AssertionError("no %s in /proc/%d/%s" % (field, pid, name))


THP = "/sys/kernel/mm/transparent_hugepage/enabled"


@pytest.mark.parametrize("mode", ["never", "madvise", "always"])
def test_huge_pages_neither_double_a_block_nor_leave_one_out(host, env,
                                                             mode):
    with open(THP) as f:
        was = f.read().split("[")[1].split("]")[0]
    write(THP, mode)
    try:
        wanted = {1, 10, 100, 200, 399}
        seen = resident_at_lines([program(env, "ramsoak"), "400"], wanted)
    finally:
        write(THP, was)
    assert set(seen) == wanted
    for n, (resident, huge) in seen.items():
        assert n * MIB <= resident <= n * (MIB + 4096) + OWN_AT_MOST, n
        assert huge == 0, n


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
        status = run.wait()
        waited = time.monotonic()
        while stat(path, "memory.current") > GIVE_BACK_WITHIN:
            assert time.monotonic() - waited < GIVE_BACK_SECONDS
            time.sleep(0.001)
        peak = stat(path, "memory.peak")
    assert status == (0 if how == "exit" else -9)
    assert peak >= (blocks // 2 if kind != "none" and how == "exit"
                    else blocks - 8) * MIB
