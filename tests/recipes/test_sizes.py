# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A block limit under a memory limit at the sizes users run, by
docs/recipes.md's rule: in a group of the case's own with a memory limit
and no swap, the largest block limit ends with 0 and every line, and one
4 MiB under the limit, which the rule of thumb once gave, is killed.
On cgroup v1 here (memsw limited too where swap is accounted) and v2 in
the VM.  Both programs at 1 GiB; ramsoak-quiet alone at the larger
size, 4 GiB, or 3 GiB where less than 9 GiB is free, or 2 GiB where
3 GiB and the host's room do not fit in what is free, as in the VM.
Every run is bounded by its block limit as well as by its group."""
import concurrent.futures
import os
import shutil

import pytest

from ramsoak_tools import cgroups, charge, eviction
from tests.recipes.shared import lacking

pytestmark = pytest.mark.root

MIB = 1 << 20
GIB = 1 << 30
# The once-documented rule: a block limit 4 MiB under the memory limit.
OLD_RULE_MIB = 4


def room():
    """What the rest of the host wants free beside a run: an eighth of
    its memory, and at least 128 MiB.  earlyoom, as its package starts
    it, ends the largest process once MemAvailable is under a tenth of
    MemTotal: in CI's VM, with 4 GiB and earlyoom running, a 3 GiB
    group's run left it under that and was ended with SIGTERM (143)."""
    return max(GIB // 8, eviction.meminfo()["MemTotal"] // 8)


def larger_size():
    """4 GiB where both runs fit side by side; else 3 GiB where it fits
    with the host's room beside it; else 2 GiB, as in the VM's 4 GiB."""
    free = eviction.meminfo()["MemAvailable"]
    if free >= 9 * GIB:
        return 4 * GIB
    return 3 * GIB if free >= 3 * GIB + room() else 2 * GIB


CASES = [("ramsoak", GIB), ("ramsoak-quiet", GIB), ("ramsoak-quiet", None)]


@pytest.fixture(scope="module")
def memory_groups():
    if os.geteuid() != 0:
        lacking("makes memory groups, as root")
    if not cgroups.has_memory_controller():
        lacking("no memory controller")
    if cgroups.V2:
        with open(os.path.join(cgroups.ROOT, "cgroup.subtree_control"),
                  "w") as f:
            f.write("+memory")
    elif not os.path.exists(os.path.join(cgroups.hierarchy("memory"),
                                         "memory.memsw.limit_in_bytes")):
        with open("/proc/swaps") as f:
            if len(f.read().splitlines()) > 1:
                lacking("swap with no swap accounting: a run would go on "
                        "into swap")


@pytest.mark.parametrize("name,limit", CASES, ids=[
    "%s-%s" % (n, "1GiB" if s else "larger") for n, s in CASES])
def test_the_largest_block_limit_ends_with_0_and_the_old_rules_is_killed(
        memory_groups, env, name, limit):
    limit = limit or larger_size()
    free = eviction.meminfo()["MemAvailable"]
    if free < limit + room():
        lacking("%d MiB free, less than the %d MiB it wants" % (
            free // MIB, (limit + room()) // MIB))
    program = shutil.which(name, path=env["PATH"])
    largest = charge.largest(limit)
    old = limit // MIB - OLD_RULE_MIB
    assert largest < old
    runs = [[program, str(largest)], [program, str(old)]]
    # Side by side where both fit in what is free, one after the other
    # elsewhere: each in a group of its own.
    both = eviction.meminfo()["MemAvailable"] >= 2 * limit + room()
    with concurrent.futures.ThreadPoolExecutor(2 if both else 1) as pool:
        (status, lines, kills), (killed, _, old_kills) = pool.map(
            lambda argv: charge.run_under(argv, limit), runs)
    assert (status, kills) == (0, 0), (largest, lines[-3:], kills)
    if name == "ramsoak":
        assert lines == ["Allocated %d MB" % n
                         for n in range(1, largest + 1)], lines[-3:]
    else:
        assert lines == []
    assert (killed, old_kills) == (137, 1), (old, killed, old_kills)
    print("%s under %d MiB on cgroup %s: %d blocks ended 0, %d killed" % (
        name, limit // MIB, "v2" if cgroups.V2 else "v1", largest, old))
