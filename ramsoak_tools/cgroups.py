# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The cgroup tree as the project's Python reads and writes it, on
cgroup v2 and on v1 (or hybrid) alike: a process's group, its OOM kills,
whether it is frozen, and a CPU group of one's own with a quota.

The benchmark and the suites import it:

    from ramsoak_tools import cgroups
"""
import glob
import os

ROOT = "/sys/fs/cgroup"
V2 = os.path.exists(ROOT + "/cgroup.controllers")


def read(path):
    """The file's text, or "" where it cannot be read."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def hierarchy(controller):
    """Where a controller's groups are: the one tree on v2, the
    controller's own on v1."""
    return ROOT if V2 else os.path.join(ROOT, controller)


def has_memory_controller():
    if V2:
        return "memory" in read(ROOT + "/cgroup.controllers").split()
    return os.path.exists(ROOT + "/memory/memory.limit_in_bytes")


def group_of(pid, controller):
    """The folder of the process's group for the controller."""
    with open("/proc/%d/cgroup" % pid) as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            # A group removed while the process ends reads so.
            if path.endswith(" (deleted)"):
                path = path[:-len(" (deleted)")]
            if V2 and controllers == "":
                return ROOT + path
            if not V2 and controller in controllers.split(","):
                return os.path.join(ROOT, controller) + path
    raise LookupError("no %s cgroup for process %d" % (controller, pid))


def oom_kills(group):
    """The OOM kills counted in a memory group (hierarchical on v2), or
    None where the group is gone."""
    name = "memory.events" if V2 else "memory.oom_control"
    for line in read(os.path.join(group, name)).splitlines():
        key, value = line.split()
        if key == "oom_kill":
            return int(value)
    return None


def memory_groups():
    """The memory groups one and two levels down, by folder."""
    top = hierarchy("memory")
    return [g.rstrip("/") for g in glob.glob(top + "/*/") +
            glob.glob(top + "/*/*/")]


def frozen(group):
    """Whether every process of a freezer group has stopped: v2's
    cgroup.events says frozen 1 only then, v1's freezer.state FROZEN."""
    if V2:
        return "frozen 1" in read(os.path.join(group, "cgroup.events"))
    return read(os.path.join(group, "freezer.state")).strip() == "FROZEN"


class cpu_quota:
    """A CPU group of one's own with a CFS quota of so many CPUs, removed
    on close; v2's cpu.max, or v1's cpu controller.  Raises OSError where
    none can be made (not root, no CPU controller)."""

    PERIOD_US = 100000

    def __init__(self, cpus, name):
        self.path = os.path.join(hierarchy("cpu"), name)
        make_own(self.path)
        try:
            if V2:
                self._write("cpu.max", "%d %d" % (cpus * self.PERIOD_US,
                                                  self.PERIOD_US))
            else:
                self._write("cpu.cfs_period_us", str(self.PERIOD_US))
                self._write("cpu.cfs_quota_us",
                            str(int(cpus * self.PERIOD_US)))
        except OSError:
            self.close()
            raise

    def _write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(value)

    def join(self):
        """For preexec_fn: moves the child into the group."""
        self._write("cgroup.procs", "0")

    def throttled(self):
        """How many of the group's periods were throttled, of how many."""
        stat = dict(line.split() for line in
                    read(os.path.join(self.path, "cpu.stat")).splitlines())
        return int(stat["nr_throttled"]), int(stat["nr_periods"])

    def close(self):
        try:
            os.rmdir(self.path)
        except OSError:
            pass


def own_name(prefix):
    """A group name of PREFIX that no other process on the host takes:
    its PID, which repeats in another PID namespace, with the number of
    the namespace it is in."""
    return "%s-%d-%d" % (prefix, os.stat("/proc/self/ns/pid").st_ino,
                         os.getpid())


def make_own(path):
    """Makes the group PATH, of a name own_name gave.  One of that name
    that is there already was left by a run killed before its clean-up:
    no other live process has this PID in this PID namespace, and the
    kernel gives a namespace's number again only once it has ended (a
    suite's first process in a new one often has the same PID as the
    last).  So the old group is removed and made anew; rmdir refuses one
    that still holds a process.  The others such runs left beside it go
    too, by remove_left."""
    remove_left(os.path.dirname(path))
    try:
        os.mkdir(path)
    except FileExistsError:
        os.rmdir(path)
        os.mkdir(path)


def remove_left(top):
    """Removes the empty groups under TOP that own_name gave to a PID of
    this PID namespace that no live process has: a run of an earlier
    namespace of the same number, killed before its clean-up, left them,
    and a later run's check for groups left behind would find them.  A
    group of a live process, whatever made it, stays."""
    pid_namespace = os.stat("/proc/self/ns/pid").st_ino
    for path in glob.glob(os.path.join(top, "ramsoak-*-%d-*"
                                       % pid_namespace)):
        pid = path.rsplit("-", 1)[1]
        if not pid.isdigit() or alive(int(pid)):
            continue
        try:
            os.rmdir(path)
        except OSError:
            pass


def alive(pid):
    """Whether a process of this PID namespace has PID."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True
