# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What every part of the image's suite shares: where the image and its
archive are, running a command, the programs' output, and what a
process holds and has used, read from /proc."""
import os
import threading
import time

from ramsoak_tools import artefacts, cgroups
from ramsoak_tools.project import DEBIAN_ARCH, ROOT, VERSION
from ramsoak_tools.waiting import CONTAINER, wait_until

IMAGE = "localhost/ramsoak:" + VERSION
ARCHIVE = os.path.join(ROOT, "build-container", artefacts.image())
MANIFESTS = os.path.join(ROOT, "container", "kubernetes")
RUN_ID = "ramsoak-image-%d" % os.getpid()
# A pod's or container's stop sends SIGTERM, then SIGKILL after the
# grace period; "at once" is well inside it, even under emulation.
GRACE_SECONDS = 30
AT_ONCE_SECONDS = 10
# A host that must prove a runtime, or kube play, names it here; elsewhere
# what is missing skips.
REQUIRED = os.environ.get("RAMSOAK_REQUIRE_RUNTIMES", "").split()


def cgroup_parent():
    """The cgroup parent of the run's own that the suite starts its
    containers under (the root conftest.py names one where the caller
    did not), so that the image step's check, and the session's
    cleanup, tell its groups from a neighbour's."""
    return os.environ["RAMSOAK_CGROUP_PARENT"]


def own(*names):
    """Lists what the run made outside its cgroup parent, or what names
    its entries in the runtimes' shared state (a container's or a pod's
    ID, a containerd namespace), for the image step's check and the
    session's cleanup."""
    with open(os.environ["RAMSOAK_OWN_CONTAINERS"], "a") as f:
        f.write("".join(name + "\n" for name in names))


def lines(n):
    """What ramsoak N prints."""
    return "".join("Allocated %d MB\n" % i for i in range(1, n + 1))


_names = iter(range(1, 10 ** 6))


def fresh_name():
    return "%s-%d" % (RUN_ID, next(_names))


def assert_stop_ends_it_by_sigterm_at_once(runtime, name):
    """A stop ends the program by SIGTERM, which it has no handler for,
    well inside the grace period."""
    assert runtime.pid(name)
    began = time.monotonic()
    runtime.stop(name)
    took = time.monotonic() - began
    assert runtime.wait(name) == 143
    assert took < AT_ONCE_SECONDS


def static_program(name):
    """A static program as container/build staged it for this machine."""
    arch = DEBIAN_ARCH[os.uname().machine]
    return os.path.join(ROOT, "build-container", arch, "staged", "bin", name)


class oom_watch:
    """Counts the OOM kills in a container's memory group from before it
    starts to after it has ended.  On cgroup v2 a count is
    hierarchical, so an ancestor that outlives the container keeps it;
    on v1 only the container's own group counts, and it goes with the
    container, so it is read for as long as it is there.  The group is
    named by the runtime's own rule, not read from the process, which a
    run far above its limit may have left before anyone could look."""

    def __init__(self):
        self.before = {}
        if cgroups.V2:
            for group in cgroups.memory_groups():
                kills = cgroups.oom_kills(group)
                if kills is not None:
                    self.before[group] = kills
        self.seen = 0
        self.group = None
        self.done = threading.Event()
        self.thread = None

    def follow(self, group):
        """Watches GROUP, a path below the memory hierarchy's root, made
        or about to be made, until kills() is called."""
        self.group = cgroups.hierarchy("memory") + group
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        # Once more after the end: on a busy host the kill and the exit
        # can both fall between two reads.  For as long, at most, as the
        # container's run is waited for.
        def look():
            done = self.done.is_set()
            kills = cgroups.oom_kills(self.group)
            if kills:
                self.seen = max(self.seen, kills)
            return done
        wait_until(look, CONTAINER, interval=0.001)

    def kills(self):
        """The kills counted, once the container has ended."""
        self.done.set()
        self.thread.join()
        counted = self.seen
        for group, before in self.before.items():
            if self.group.startswith(group + "/"):
                after = cgroups.oom_kills(group)
                if after is not None:
                    counted = max(counted, after - before)
        return counted
