# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What a process holds and has used, read from /proc."""
import os
import re


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name, from the
    state letter on: the name, in parentheses, may hold blanks."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def resident_kib(pid):
    """The process's resident memory, VmRSS, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"(?m)^VmRSS:\s+(\d+) kB", f.read()).group(1))


def cpu_ns(pid):
    """The CPU time all threads of the process have used, in nanoseconds,
    as the scheduler counts it; utime and stime count clock ticks of 10
    ms, more than one block's write."""
    tasks = "/proc/%d/task" % pid
    total = 0
    for task in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, task, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError):
            pass
    return total
