# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The kubelet's memory eviction signal as its documented rule computes
it from the cgroup files, sampled every 100 ms, on cgroup v2 and v1.

A group's working set is its usage (memory.current on v2,
memory.usage_in_bytes on v1) less its inactive file pages
(inactive_file of memory.stat, total_inactive_file on v1), never below
none.  The node's memory.available is its capacity, MemTotal, less the
root group's working set.  The root group has no memory.current on v2,
so there its usage is taken as MemTotal less MemFree.

    python3 -m ramsoak_tools.eviction run PROGRAM BLOCKS
    python3 -m ramsoak_tools.eviction watch GROUP SECONDS

run starts PROGRAM BLOCKS (always bounded) in a memory group of its
own, samples it until it ends (or is killed, past the SOAK bound of
ramsoak_tools.waiting), and removes the group; watch samples an
existing group's folder for SECONDS.  Each line gives the time, the
blocks the program has mapped (run only), the working set, the file
pages and the node's memory.available, in MiB.  As root.
"""
import argparse
import collections
import os
import subprocess
import sys
import time

from ramsoak_tools import cgroups
from ramsoak_tools.waiting import SOAK, STOP, during, wait_until

MIB = 1 << 20
INTERVAL = 0.1
# What malloc maps for one block: the MiB and a page for its header.
BLOCK_MAPPED_KIB = 1024 + 4

sample = collections.namedtuple(
    "sample", "seconds blocks usage inactive_file active_file working_set "
    "node_available")


def memory_stat(group):
    """memory.stat's counters, with v1's hierarchical total_ names read
    as v2's plain ones."""
    fields = {}
    for line in cgroups.read(os.path.join(group, "memory.stat")).splitlines():
        key, value = line.split()
        fields[key] = int(value)
    if not cgroups.V2:
        fields = {k[len("total_"):]: v for k, v in fields.items()
                  if k.startswith("total_")}
    return fields


def usage(group):
    if cgroups.V2 and os.path.samefile(group, cgroups.ROOT):
        # The root group has no memory.current.
        info = meminfo()
        return info["MemTotal"] - info["MemFree"]
    name = "memory.current" if cgroups.V2 else "memory.usage_in_bytes"
    return int(cgroups.read(os.path.join(group, name)))


def meminfo():
    """/proc/meminfo's figures, in bytes."""
    with open("/proc/meminfo") as f:
        return {line.split(":")[0]: int(line.split()[1]) << 10 for line in f}


def node_available():
    """Capacity less the root group's working set."""
    info = meminfo()
    top = cgroups.hierarchy("memory")
    used = usage(top)
    inactive = memory_stat(top).get("inactive_file", info["Inactive(file)"])
    return info["MemTotal"] - max(used - inactive, 0)


def mapped_blocks(pid):
    """The blocks the program has asked for so far, from its VmData: each
    maps a MiB and a page, and the rest of its data is under one block.
    None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmData:"):
                    return int(line.split()[1]) // BLOCK_MAPPED_KIB
    except OSError:
        pass
    return None


def take(group, started, pid=None):
    """One sample of GROUP; with PID, one whose block count held while
    the group was read, or None once the program has ended."""
    while True:
        before = mapped_blocks(pid) if pid else None
        used = usage(group)
        fields = memory_stat(group)
        available = node_available()
        after = mapped_blocks(pid) if pid else None
        if pid and after is None:
            return None
        if before == after:
            break
    inactive = fields.get("inactive_file", 0)
    return sample(time.monotonic() - started, after, used, inactive,
                  fields.get("active_file", 0), max(used - inactive, 0),
                  available)


class own_group:
    """A memory group of the caller's own under the hierarchy's top, of a
    name own_name gave, removed on close once its processes are gone."""

    def __init__(self, name):
        self.path = os.path.join(cgroups.hierarchy("memory"), name)
        cgroups.make_own(self.path)

    def join(self):
        """For preexec_fn: moves the child into the group."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write("0")

    def close(self):
        # The last process leaves the group a moment after its parent
        # has reaped it.
        def removed():
            try:
                os.rmdir(self.path)
            except FileNotFoundError:
                pass
            except OSError:
                return False
            return True
        if not wait_until(removed, STOP, interval=0.05):
            os.rmdir(self.path)  # once more, to raise why it stays


def run(argv, name=None, cpu=None, each=None):
    """The samples of one run of ARGV, every INTERVAL seconds, in a
    group of its own, from its start to its end, and its exit status;
    with CPU, the run is held to that processor; EACH, where given, is
    called with each sample as it is taken."""
    group = own_group(name or cgroups.own_name("ramsoak-eviction"))

    def start():
        group.join()
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

    try:
        started = time.monotonic()
        child = subprocess.Popen(argv, preexec_fn=start,
                                 stdout=subprocess.DEVNULL)
        samples = []

        def ended():
            s = take(group.path, started, child.pid)
            if s is None:
                return True
            samples.append(s)
            if each:
                each(s)
        try:
            wait_until(ended, SOAK, interval=INTERVAL)
        finally:
            if child.poll() is None:
                child.kill()
            status = child.wait(timeout=STOP)
    finally:
        group.close()
    return samples, status


def watch(group, seconds, each=None):
    """The samples of an existing GROUP over SECONDS; EACH as in run."""
    started, samples = time.monotonic(), []

    def sampled():
        samples.append(take(group, started))
        if each:
            each(samples[-1])
    during(sampled, seconds, interval=INTERVAL)
    return samples


def line(s):
    blocks = "-" if s.blocks is None else str(s.blocks)
    return "%7.1f %7s %12.1f %9.1f %9.1f %15.1f" % (
        s.seconds, blocks, s.working_set / MIB, s.inactive_file / MIB,
        s.active_file / MIB, s.node_available / MIB)


HEADER = "%7s %7s %12s %9s %9s %15s" % (
    "seconds", "blocks", "working_set", "inactive", "active",
    "node_available")


def main(args=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m ramsoak_tools.eviction",
        description="The kubelet's working set and memory.available, "
        "every 100 ms, in MiB.")
    modes = parser.add_subparsers(dest="mode", required=True)
    r = modes.add_parser("run", help="a bounded run in a group of its own")
    r.add_argument("program")
    r.add_argument("blocks", type=int)
    w = modes.add_parser("watch", help="an existing group's folder")
    w.add_argument("group")
    w.add_argument("seconds", type=float)
    a = parser.parse_args(args)
    if a.mode == "run" and a.blocks <= 0:
        parser.error("BLOCKS must be a positive block limit")
    print("cgroup v%d; file pages and sizes in MiB" % (2 if cgroups.V2 else 1))
    print(HEADER, flush=True)

    # Each line as its sample is taken, so that a watch shows it then.
    def show(s):
        print(line(s), flush=True)
    if a.mode == "run":
        samples, status = run([a.program, str(a.blocks)], each=show)
    else:
        samples, status = watch(a.group, a.seconds, show), 0
    if a.mode == "run" and samples:
        over = [(s.working_set - s.blocks * MIB) / MIB for s in samples
                if s.blocks]
        if over:
            print("working set less the blocks: %.1f to %.1f MiB; file "
                  "pages at most %.1f MiB; exit status %d"
                  % (min(over), max(over),
                     max(s.inactive_file + s.active_file
                         for s in samples) / MIB, status))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
