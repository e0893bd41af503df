# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the kubelet's eviction signal sees of a run, as
docs/kubernetes.md gives it: in a memory group of its own, sampled
every 100 ms by ramsoak_tools.eviction, the group's working set is the
blocks written and a constant, and it holds no file pages to speak of,
so that memory.available falls block for block.  On cgroup v1 here and
v2 in the VM, as root.  And a soak held by SIGSTOP keeps its working
set and leaves SIGTERM pending until SIGCONT.  The helper prints each
sample as it takes it.  A group that a killed run left under the name a
run takes does not stop it.
"""
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import time

import pytest

from ramsoak_tools import cgroups, docs, eviction, proc
from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import SOAK, STOP, wait_until
from tests.recipes.shared import lacking

MIB = 1 << 20
KIB = 1 << 10
# What one block charges to its group: its MiB, the page of malloc's
# header and its share of the page tables, whose 4 KiB pages each map
# 2 MiB.
PER_BLOCK = MIB + 4 * KIB + 2 * KIB
# Every sample's working set is within this much of the blocks' charge
# and the run's constant, which is itself at most CONSTANT_AT_MOST: the
# program's own pages.  One block may be half written when it is read.
WITHIN = 2 * MIB
CONSTANT_AT_MOST = 4 * MIB
# File pages, active and inactive: the program reads no file once
# loaded, and its own text is charged to the group that loaded it.
FILE_AT_MOST = MIB
# Runs of about 6 s each at their paces.
CASES = [("ramsoak", 300), ("ramsoak-quiet", 600)]


@pytest.fixture(scope="module")
def memory_cgroup():
    if os.geteuid() != 0:
        lacking("makes a memory cgroup, as root")
    if not cgroups.has_memory_controller():
        lacking("no memory controller")
    if cgroups.V2:
        with open(os.path.join(cgroups.ROOT, "cgroup.subtree_control"),
                  "w") as f:
            f.write("+memory")


def test_the_documents_run_prints_its_samples_and_leaves_no_group(
        memory_cgroup, env):
    script = docs.script("kubernetes.md",
                         "starts a bounded run in a memory group of its own")
    before = eviction_groups()
    out = sh("bash", "-c", script, cwd=ROOT, env=env).stdout.splitlines()
    samples = [line.split() for line in out[2:-1]]
    assert len(samples) >= 10 and all(len(s) == 6 for s in samples), out
    last = re.match(r"working set less the blocks: \S+ to \S+ MiB; file "
                    r"pages at most (\S+) MiB; exit status 0$", out[-1])
    assert last and float(last.group(1)) <= FILE_AT_MOST / MIB, out[-1]
    # This run's own alone: another checkout's may be running beside it.
    assert eviction_groups() - before == set()


def eviction_groups():
    """The run's groups of this PID namespace: a run of an earlier one
    of the same number may have left one that a live process's PID in
    this one names, which stays."""
    return set(glob.glob(os.path.join(
        cgroups.hierarchy("memory"),
        cgroups.own_name("ramsoak-eviction").rsplit("-", 1)[0] + "-*")))


def test_the_documents_run_prints_each_sample_as_it_is_taken(memory_cgroup,
                                                             env):
    # kubernetes.md: it prints every 100 ms, to watch beside the node.
    script = docs.script("kubernetes.md",
                         "starts a bounded run in a memory group of its own")
    run = subprocess.Popen(["bash", "-c", script], cwd=ROOT, env=env,
                           stdout=subprocess.PIPE, text=True)
    try:
        lines = []

        def first_sample():
            if select.select([run.stdout], [], [], 0.1)[0]:
                lines.append(run.stdout.readline())
            return len(lines) >= 3 or run.poll() is not None
        assert wait_until(first_sample, STOP, interval=0)
        # A sample, with the run still going.
        assert len(lines) >= 3 and run.poll() is None, lines
        assert len(lines[2].split()) == 6, lines
        rest, _ = run.communicate(timeout=SOAK)
    finally:
        if run.poll() is None:
            run.kill()
        run.wait(timeout=STOP)
    assert run.returncode == 0
    assert rest.splitlines()[-1].endswith("exit status 0")


@pytest.mark.parametrize("name,blocks", CASES, ids=[c[0] for c in CASES])
def test_the_working_set_is_the_blocks_and_a_constant_with_no_file_pages(
        memory_cgroup, env, name, blocks):
    # On one processor: the kernel charges a group ahead, in batches
    # kept on each processor the program ran on, and its usage counts
    # what is charged so; a program moving between many processors
    # shifts it by a MiB or more.
    samples, status = eviction.run(
        [shutil.which(name, path=env["PATH"]), str(blocks)],
        name=cgroups.own_name("ramsoak-test-eviction"),
        cpu=min(os.sched_getaffinity(0)))
    assert status == 0
    # Half the run at least, in more than a sample a second.
    assert len(samples) >= 10 and samples[-1].blocks >= blocks // 2, samples
    over = sorted(s.working_set - s.blocks * PER_BLOCK for s in samples)
    constant = over[len(over) // 2]
    assert 0 <= constant <= CONSTANT_AT_MOST, constant / MIB
    off = [(s.blocks, (s.working_set - s.blocks * PER_BLOCK - constant) / MIB)
           for s in samples
           if abs(s.working_set - s.blocks * PER_BLOCK - constant) > WITHIN]
    assert off == [], (constant / MIB, off)
    files = max(s.inactive_file + s.active_file for s in samples)
    assert files <= FILE_AT_MOST, files / MIB


def huge_page_bytes():
    """The size of a transparent huge page here, 2 MiB where the kernel
    does not say."""
    try:
        with open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size") as f:
            return int(f.read())
    except (OSError, ValueError):
        return 2 * MIB


def test_a_stopped_soak_holds_its_working_set_and_leaves_sigterm_pending(
        memory_cgroup, env):
    # docs/recipes.md: on Kubernetes a level is held by SIGSTOP, and a
    # held pod's deletion waits out its grace period.
    # Of this run's own name, beside a second checkout's.
    group = eviction.own_group(
        cgroups.own_name("ramsoak-test-eviction-held"))
    try:
        run = subprocess.Popen(
            [shutil.which("ramsoak-quiet", path=env["PATH"]), "2000"],
            preexec_fn=group.join)
        try:
            started = time.monotonic()
            assert wait_until(lambda: (eviction.mapped_blocks(run.pid) or 0)
                              >= 100, STOP)
            run.send_signal(signal.SIGSTOP)
            assert wait_until(lambda: proc.stat_fields(run.pid)[0] == "T",
                              STOP)
            held = eviction.take(group.path, started, run.pid)
            time.sleep(1)
            run.send_signal(signal.SIGTERM)
            time.sleep(0.5)
            still = eviction.take(group.path, started, run.pid)
            assert run.poll() is None
            run.send_signal(signal.SIGCONT)
            assert run.wait(timeout=STOP) == -signal.SIGTERM
        finally:
            run.kill()
            run.wait(timeout=STOP)
    finally:
        group.close()
    assert 100 <= held.blocks == still.blocks < 2000
    # Held: no block more, and nothing given back.  khugepaged may yet
    # turn a range of the run's mapping that it has not all written into
    # a huge page, charged whole less the small pages it replaces (seen
    # in the VM: 503 pages more, 1.96 MiB), where a run let go would add
    # a MiB every 10 ms.
    grown = still.working_set - held.working_set
    assert -MIB < grown <= 2 * huge_page_bytes(), grown
    assert held.working_set >= held.blocks * MIB


def test_a_group_a_killed_run_left_under_the_same_name_is_taken_over(
        memory_cgroup, env):
    # A suite killed before its clean-up leaves its group, and the next
    # one, as the first process of a new PID namespace, often gets the
    # same PID and namespace number, and so the same name: it must not
    # fail on the group, nor leave it.
    name = cgroups.own_name("ramsoak-test-eviction-left")
    path = os.path.join(cgroups.hierarchy("memory"), name)
    os.mkdir(path)
    try:
        samples, status = eviction.run(
            [shutil.which("ramsoak-quiet", path=env["PATH"]), "20"],
            name=name)
        assert samples
    finally:
        if os.path.isdir(path):
            os.rmdir(path)
            pytest.fail("the group was left: %s" % path)
    assert status == 0


def test_the_groups_killed_runs_left_under_other_pids_are_removed(
        memory_cgroup, env):
    # Such a run's helper had another PID: its group has a name no later
    # run takes over, and is removed once a run makes one of its own.
    # One of a live process stays, and so does one still holding one.
    prefix = os.path.join(cgroups.hierarchy("memory"), cgroups.own_name(
        "ramsoak-test-eviction-gone").rsplit("-", 1)[0])
    held = subprocess.Popen(["sleep", str(SOAK)])
    gone = []
    for _ in range(2):
        child = subprocess.Popen(["true"])
        child.wait(timeout=STOP)
        gone.append(child.pid)
    left, busy, live = made = ["%s-%d" % (prefix, pid)
                               for pid in gone + [held.pid]]
    try:
        for path in made:
            os.mkdir(path)
        with open(os.path.join(busy, "cgroup.procs"), "w") as f:
            f.write(str(held.pid))
        samples, status = eviction.run(
            [shutil.which("ramsoak-quiet", path=env["PATH"]), "20"])
        assert status == 0 and samples
        assert [os.path.isdir(p) for p in made] == [False, True, True]
    finally:
        held.kill()
        held.wait(timeout=STOP)
        for path in made:
            assert wait_until(lambda: removed(path), STOP, interval=0.05)


def removed(path):
    try:
        os.rmdir(path)
    except FileNotFoundError:
        pass
    except OSError:
        return False
    return True
