# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A memory limit on cgroup v1, by hand, as docs/recipes.md gives it:
the group made with its limits, the shell moved in, a run below the
limit by its rule ending with 0 and one above it killed, the group's
files read, and the group removed.  Each block runs as written, only
GROUP filled in, with a name of the case's own, so that another checkout
running the same case at once has a group of its own.  The runs are at a
terminal (a pty): ramsoak writes a line at a time only there, and into a
pipe a kill would lose the last lines a user sees."""
import os
import re
import secrets
import signal

import pytest

from ramsoak_tools import cgroups, charge, docs, kernel
from ramsoak_tools.cgroups import read
from ramsoak_tools.monitoring import MIB
from ramsoak_tools.shell import sh
from ramsoak_tools.terminal import terminal
from ramsoak_tools.waiting import SOAK, STOP, wait_until
from tests.recipes.shared import lacking

pytestmark = pytest.mark.root

PAGE = "recipes.md"
MAKE = "As root, make the memory controller's group"
SWAP = "Set it to the same, after the first"
RUNS = "Move the shell into the group through"
READ = "The group's own files tell what happened"
FROM = "Note the group the shell is in"
REMOVE = "move the shell back to the group it came"
# The failure counts that move when a run meets the group's limit, by the
# limits set and the kernels each was seen on.  With both set, memsw is
# charged first and meets the limit first, so memory.failcnt stays 0;
# 6.18 does not count memsw's failures at all.  On a kernel of another
# version the case holds the kill and the peak, and prints the counts.
COUNTED = {
    "memory and swap": [((7, 3), (7, 4), {"memory.memsw.failcnt"}),
                        ((6, 18), (6, 19), set())],
    "memory alone": [((7, 3), (7, 4), {"memory.failcnt"}),
                     ((6, 18), (6, 19), {"memory.failcnt"})],
}


def swap_on():
    with open("/proc/swaps") as f:
        return len(f.read().splitlines()) > 1


@pytest.fixture(scope="module")
def v1():
    if cgroups.V2:
        # Not a lack to make good: on a v2 host the route is systemd's.
        pytest.skip("cgroup v2 here: the recipe is for cgroup v1 or hybrid")
    if not cgroups.has_memory_controller():
        lacking("this host has no cgroup v1 memory controller")
    if os.geteuid() != 0:
        lacking("a memory group is made by root")
    memory = cgroups.hierarchy("memory")
    if swap_on() and not os.path.exists(
            memory + "/memory.memsw.limit_in_bytes"):
        lacking("swap with no swap accounting: a run may go past the limit "
                "into swap")


@pytest.fixture
def group(v1):
    """A name of the case's own, and its group's folder, gone at the end
    even when the case fails: its processes killed, then the group
    removed."""
    name = "ramsoak-recipes-%d-%s" % (os.getpid(), secrets.token_hex(4))
    path = os.path.join(cgroups.hierarchy("memory"), name)
    yield name, path
    if not os.path.isdir(path):
        return

    def emptied():
        pids = read(path + "/cgroup.procs").split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        return not pids

    def removed():
        try:
            os.rmdir(path)
        except FileNotFoundError:
            pass
        except OSError:
            return False
        return True

    wait_until(emptied, STOP)
    assert wait_until(removed, STOP), "%s could not be removed" % path


def at_terminal(script, env):
    """SCRIPT run by bash at a pty: its status as the shell gives it, and
    its lines."""
    run = terminal(["bash", "-c", script], env=env)
    return run.status(SOAK), run.printed.decode().splitlines()


def allocated(lines):
    return [int(m.group(1)) for line in lines
            for m in [re.fullmatch(r"Allocated (\d+) MB", line.strip())] if m]


@pytest.mark.parametrize("limits", sorted(COUNTED))
def test_a_v1_memory_group_ends_a_run_within_the_rule_with_0_and_one_above_by_oom_kill(
        group, env, limits):
    name, path = group
    sh("bash", "-c", docs.script(PAGE, MAKE, GROUP=name), env=env)
    limit = int(read(path + "/memory.limit_in_bytes"))
    both = limits == "memory and swap"
    if both:
        if not os.path.exists(path + "/memory.memsw.limit_in_bytes"):
            pytest.skip("swap accounting is off here: no memsw limit")
        sh("bash", "-c", docs.script(PAGE, SWAP, GROUP=name), env=env)
        assert int(read(path + "/memory.memsw.limit_in_bytes")) == limit
    elif swap_on():
        pytest.skip("swap is on here: the memory limit alone lets a run "
                    "go on into swap")

    # The block's first line moves the shell in; each run after it is run
    # by a shell of its own that does so.
    move, *runs = docs.fill("\n".join(docs.block(PAGE, RUNS)),
                            GROUP=name).splitlines()
    (below, ends), (above, killed) = [
        (int(re.fullmatch(r"ramsoak (\d+)", run).group(1)),
         at_terminal(move + "\n" + run, env)) for run in runs]
    status, lines = ends
    assert status == 0, lines
    assert allocated(lines) == list(range(1, below + 1)), lines
    status, lines = killed
    assert status == 137, lines
    blocks = len(allocated(lines))
    # The largest block limit of recipes.md's rule is written whole
    # before the kill, and it leaves less than two blocks unused.
    assert charge.largest(limit) <= blocks <= charge.largest(limit) + 1, (
        blocks, charge.largest(limit))
    # The recipe's runs sit either side of the rule.
    assert below <= charge.largest(limit) < limit // MIB < above

    shown = sh("bash", "-c", docs.script(PAGE, READ, GROUP=name),
               env=env).stdout
    files = {}
    for line in shown.splitlines():
        file, value = line.split(":", 1)
        files.setdefault(file, []).append(value)
    most = int(files["memory.max_usage_in_bytes"][0])
    assert limit - 2 * MIB <= most <= limit, most
    assert "oom_kill 1" in files["memory.oom_control"], files
    counts = {f: int(v[0]) for f, v in files.items() if "failcnt" in f}
    counted = kernel.seen(COUNTED[limits])
    if counted is not None:
        assert {f for f, n in counts.items() if n > 0} == counted, (
            kernel.RELEASE, counts)

    # The kernel's log names the kill, as the page says.
    assert re.search(r"Memory cgroup out of memory: Killed process \d+ "
                     r"\(ramsoak\)", sh("dmesg").stdout)

    # A shell of its own notes its group, moves in, and comes back to it
    # as the clean-up says, and the group goes.
    came, back = sh("bash", "-c", "\n".join([
        docs.script(PAGE, FROM), move, docs.script(PAGE, REMOVE, GROUP=name),
        "sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup"]),
        env=env).stdout.split()
    own = cgroups.group_of(os.getpid(), "memory")[
        len(cgroups.hierarchy("memory")):] or "/"
    assert came == back == own, (came, back, own)
    assert not os.path.exists(path)
    print("kernel %s, cgroup v1, limit %d MiB (%s): ramsoak %d ended 0; "
          "ramsoak %d killed after %d lines; max usage %d MiB; %s%s" % (
              kernel.RELEASE, limit // MIB, limits, below, above, blocks,
              most // MIB, ", ".join("%s %d" % c for c in counts.items()),
              "" if counted is not None else
              " (no count held: not seen on this kernel before)"))
