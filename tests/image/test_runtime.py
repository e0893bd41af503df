# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the image does under each runtime: its output, its rights, a
memory limit, a stop, a pause, and a soak run inside another container."""
import os
import time

import pytest

from ramsoak_tools.proc import cpu_ns, resident_kib
from ramsoak_tools.waiting import DAEMON, FREEZE, STOP, wait_until
from tests.image.harness import (AT_ONCE_SECONDS,
                                 assert_stop_ends_it_by_sigterm_at_once,
                                 cgroups, lines, oom_watch, static_program)

pytestmark = [pytest.mark.root, pytest.mark.runtime]


@pytest.mark.cgroup_blind
def test_ramsoak_5_prints_five_lines_and_exits_0(runtime):
    assert runtime.run(["5"]) == (0, lines(5), "")


@pytest.mark.cgroup_blind
def test_a_bare_run_is_bounded_to_100_blocks(runtime):
    # The image's own argument, not the programs' default of no limit.
    # The memory limit bounds the run should the image lose its argument.
    assert runtime.run(None, memory="256m") == (0, lines(100), "")


@pytest.mark.cgroup_blind
def test_ramsoak_quiet_5_is_silent_and_exits_0(runtime):
    assert runtime.run(["5"], entrypoint="/ramsoak-quiet") == (0, "", "")


@pytest.mark.needs("network")
def test_a_bare_run_on_the_default_network_ends_0(runtime):
    # Setting up a runtime's default network leaves firewall chains and
    # forwarding on the host: only a throwaway host is given one.
    if os.environ.get("RAMSOAK_DEFAULT_NETWORK") != "1":
        pytest.skip("the default network would change this host "
                    "(RAMSOAK_DEFAULT_NETWORK=1 on a throwaway one)")
    # As a new user first runs it: no option but a memory limit, which
    # bounds the run should the image lose its argument.
    assert runtime.run(None, memory="256m", network=None) == \
        (0, lines(100), "")


@pytest.mark.cgroup_blind
def test_runs_as_nobody_without_capabilities_on_a_read_only_root(
        runtime, started):
    name = started("500", secure=True)
    pid = runtime.pid(name)
    assert pid, "the program did not start"
    # Read from outside: the image has no shell.
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.rstrip("\n").split(":\t", 1) for line in f)
    with open("/proc/%d/mountinfo" % pid) as f:
        root = [line.split() for line in f if line.split()[4] == "/"]
    assert status["Uid"].split() == ["65534"] * 4
    assert status["Gid"].split() == ["65534"] * 4
    assert status["CapEff"] == "0000000000000000"
    assert status["CapPrm"] == "0000000000000000"
    assert status["CapBnd"] == "0000000000000000"
    assert status["NoNewPrivs"] == "1"
    assert root and "ro" in root[-1][5].split(",")


def test_a_run_below_the_memory_limit_exits_0(runtime):
    assert runtime.run(["20"], memory="48m") == (0, lines(20), "")


def test_a_container_runs_in_the_memory_group_its_runtime_names(
        runtime, started):
    # The OOM case counts the kills in that group: the process it would
    # otherwise read the group from may be gone before it can look.
    name = started(entrypoint="/rest")
    pid = runtime.pid(name)
    assert pid, "rest did not start"
    named = cgroups.hierarchy("memory") + runtime.memory_group(name)
    assert (cgroups.group_of(pid, "memory") + "/").startswith(named + "/")


def test_a_run_far_above_the_memory_limit_is_oom_killed(runtime, started):
    watch = oom_watch()
    name = started("512", memory="48m")
    watch.follow(runtime.memory_group(name))
    status = runtime.wait(name)
    kills = watch.kills()
    assert (status, kills >= 1) == (137, True), "oom_kill %d" % kills
    if runtime.can("reports_oom_killed"):
        # Docker records the kill from containerd's OOM event, which on
        # a busy host can come after the exit it reported.
        assert wait_until(lambda: runtime.oom_killed(name), STOP)


@pytest.mark.cgroup_blind
@pytest.mark.needs("init")
def test_stop_with_init_ends_the_run_at_once(runtime, started):
    # The init passes SIGTERM on, and the program, which has no handler,
    # dies of it.
    assert_stop_ends_it_by_sigterm_at_once(
        runtime, started("400", memory="512m", init=True))


@pytest.mark.cgroup_blind
def test_rest_stays_up_costing_nothing_and_a_stop_ends_it_with_0(
        runtime, started):
    # The resting main container of the every-node pods is its
    # container's PID 1, with no init, and must still end when stopped.
    name = started(secure=True, entrypoint="/rest")
    pid = runtime.pid(name)
    assert pid, "rest did not start"
    time.sleep(1)
    assert runtime.running(name)
    assert resident_kib(pid) < 1024
    began = time.monotonic()
    runtime.stop(name)
    assert runtime.wait(name) == 0
    assert time.monotonic() - began < AT_ONCE_SECONDS


# What a frozen run may still gain: the kernel's khugepaged can fill the
# unwritten rest of the block being written, and of a block requested
# but not yet written, with transparent huge pages, where THP is
# "always".  A run that went on writing would gain far more: up to 100
# MiB a second.
FROZEN_GROWTH_KIB = 4 << 10


@pytest.mark.needs("pause")
def test_a_paused_run_holds_its_memory_and_then_ends_with_0(
        runtime, started):
    name = started("300", memory="512m", entrypoint="/ramsoak-quiet")
    pid = runtime.pid(name)
    assert pid, "the program did not start"
    wait_until(lambda: resident_kib(pid) >= 64 << 10, DAEMON, interval=0.01)
    runtime.pause(name)
    # A pause may return once the freeze is asked for; it is done when
    # the kernel says that every process of the group has stopped.
    group = cgroups.group_of(pid, "freezer")
    assert wait_until(lambda: cgroups.frozen(group), FREEZE,
                      interval=0.001), "%s never froze" % group
    held, cpu = resident_kib(pid), cpu_ns(pid)
    time.sleep(1)
    # Stopped where it stood, short of the end: no CPU time in 1 s, and
    # its memory still there.
    assert cpu_ns(pid) == cpu
    assert 64 << 10 <= held < 290 << 10
    assert held <= resident_kib(pid) <= held + FROZEN_GROWTH_KIB
    runtime.resume(name)
    assert runtime.wait(name) == 0


@pytest.mark.needs("exec")
def test_a_run_execd_into_a_services_container_is_the_one_oom_killed(
        runtime, started):
    # The service: a process at rest in a container of its own, with a
    # memory limit; the soak, copied in and run there past the limit.
    service = started(memory="64m", entrypoint="/rest")
    pid = runtime.pid(service)
    assert pid, "the service did not start"
    runtime.copy_in(service, static_program("ramsoak-quiet"), "/soak")
    status, _, _ = runtime.exec(service, "/soak", "512")
    # The OOM killer ends the process with the most memory in the
    # container: the soak.  The service goes on.
    assert status == 137
    assert runtime.running(service)
    assert runtime.pid(service) == pid
