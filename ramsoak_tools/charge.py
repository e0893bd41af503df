# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What a run charges the memory group it runs in, block by block, and
how soon it gives it back; and the rule that follows, the largest block
limit that ends with 0 under a memory limit.

Each block charges its MiB, the page of the heap's header that malloc
maps before it (the block's mapping is a MiB and a page), and its share
of the page tables: a table of P bytes holds P / 8 entries of 8 bytes,
so it maps P / 8 pages, 8 / P of the memory it maps.  With P the page
size, a block costs

    B(P) = 1 MiB + P + 8 (1 MiB + P) / P

which is 1 MiB and 6152 bytes at 4 KiB pages, and 1 MiB and 66 KiB at
64 KiB.  N blocks charge N B(P), the header page of the request that
meets the limit and is never filled, and the rest, R(P): the program's
own pages (its stack, its heap's first pages, its output buffer; its
text and the C library are charged to whoever read them first), and
what the kernel may still hold charged ahead on another processor when
it kills, a batch of up to 64 pages.  R(P) is 1 MiB, or 64 pages where
that is more: 4 MiB at 64 KiB.  So the largest block limit under a
memory limit L is

    N = floor((L - P - R(P)) / B(P))

    python3 -m ramsoak_tools.charge largest LIMIT_MIB [PAGE]
    python3 -m ramsoak_tools.charge measure PROGRAM BLOCKS [--limit-mib L]
    python3 -m ramsoak_tools.charge least PROGRAM BLOCKS

largest prints N; measure runs PROGRAM BLOCKS (always bounded) in a
memory group of its own, with no limit or one of L MiB and no swap, as
root, and prints what it charged, by the kernel's counters, and how
soon it gave it back, as JSON; least finds the least memory
limit under which PROGRAM BLOCKS ends with 0, and prints it with what it
leaves beyond the blocks, the program's own pages at the limit.
"""
import argparse
import json
import os
import subprocess
import sys
import time

from ramsoak_tools import cgroups
from ramsoak_tools.eviction import mapped_blocks, memory_stat, own_group
from ramsoak_tools.waiting import SOAK, STOP, wait_until

MIB = 1 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
# The kernel's batch of charges taken ahead on a processor, in pages.
CHARGE_BATCH = 64
# How long measure waits for the group's charge to fall under a MiB.
GIVE_BACK = 2


def per_block(page=PAGE):
    """What one block charges its group, in bytes, at pages of PAGE."""
    return MIB + page + 8 * (MIB + page) // page


def rest(page=PAGE):
    """What a run charges beyond its blocks and the last header page, at
    most: the program's own pages, 0.2 MiB measured with 4 KiB pages,
    and a batch the kernel took ahead on another processor, which a
    group at its limit may not have back in time
    (docs/maintainers/benchmark.md)."""
    return max(MIB, CHARGE_BATCH * page)


def charged(blocks, page=PAGE):
    """What BLOCKS blocks charge at most, with the rest."""
    return blocks * per_block(page) + page + rest(page)


def largest(limit, page=PAGE):
    """The largest block limit that ends with 0 under a memory limit of
    LIMIT bytes."""
    return max((limit - page - rest(page)) // per_block(page), 0)


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class limited_group(own_group):
    """A memory group of one's own with a memory limit and no swap: v2's
    memory.max with memory.swap.max 0, v1's memory.limit_in_bytes with
    memsw's the same where swap is accounted."""

    def __init__(self, name, limit):
        super().__init__(name)
        try:
            if cgroups.V2:
                self._write("memory.max", limit)
                self._write("memory.swap.max", 0)
            else:
                self._write("memory.limit_in_bytes", limit)
                if os.path.exists(os.path.join(self.path,
                                               "memory.memsw.limit_in_bytes")):
                    self._write("memory.memsw.limit_in_bytes", limit)
        except OSError:
            self.close()
            raise

    def _write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(str(value))


def run_under(argv, limit):
    """ARGV, bounded by its block limit, in a group of its own under a
    memory limit of LIMIT bytes: its status (137 for a kill, as a shell
    gives it), its lines, and the group's OOM kills."""
    if len(argv) < 2 or int(argv[1]) < 0:
        raise SystemExit("refusing to run %s without a block limit" % argv)
    # Of its block limit's name, so that runs of two block limits may go
    # side by side.
    group = limited_group(cgroups.own_name("ramsoak-limit-" + argv[1]),
                          limit)
    try:
        done = subprocess.run(argv, preexec_fn=group.join, text=True,
                              stdout=subprocess.PIPE, timeout=SOAK)
        kills = cgroups.oom_kills(group.path)
    finally:
        group.close()
    status = done.returncode
    return (128 - status if status < 0 else status,
            done.stdout.splitlines(), kills)


def least_limit(argv, blocks, step=16 << 10):
    """The least memory limit, to STEP bytes, under which ARGV's BLOCKS
    blocks end with 0, by halving between what the blocks alone charge
    and that with 8 MiB more."""
    low, high = blocks * per_block() + PAGE, blocks * per_block() + 8 * MIB
    if run_under(argv, high)[0] != 0:
        raise SystemExit("%s is killed even under %d bytes" % (argv, high))
    while high - low > step:
        middle = (low + high) // 2 // PAGE * PAGE
        if run_under(argv, middle)[0] == 0:
            high = middle
        else:
            low = middle
    return high


def peak(group):
    name = "memory.peak" if cgroups.V2 else "memory.max_usage_in_bytes"
    return int(cgroups.read(os.path.join(group, name)))


def usage(group):
    name = "memory.current" if cgroups.V2 else "memory.usage_in_bytes"
    return int(cgroups.read(os.path.join(group, name)))


def kernel_part(group, fields):
    """The group's kernel memory now: its page tables and the rest, as
    v2's memory.stat splits it; v1 counts it all as kmem."""
    if cgroups.V2:
        return fields.get("pagetables", 0), fields.get("kernel", 0)
    kmem = int(cgroups.read(os.path.join(group, "memory.kmem.usage_in_bytes"))
               or 0)
    return None, kmem


def measure(argv, blocks, limit=None):
    """Runs ARGV (whose block limit is BLOCKS) in a memory group of its
    own, with no limit or a memory limit of LIMIT bytes and no swap,
    sampling it as it goes, and returns its charge and its times:
    the group's peak, and per block its peak less the MiBs, its anonymous
    pages and its page tables (VmPTE), each as the growth from a quarter
    of the run to its last block over the blocks between; the time from
    the last block's request to the exit (where the program's memory is
    detached from it, and /proc no longer shows it), from there to the
    parent's wait, and to the group's charge under a MiB."""
    if len(argv) < 2 or int(argv[1]) != blocks or blocks < 8:
        raise SystemExit("refusing to run %s without its block limit" % argv)
    name = cgroups.own_name("ramsoak-charge")
    group = limited_group(name, limit) if limit else own_group(name)
    samples = []
    try:
        started = time.monotonic()
        child = subprocess.Popen(argv, preexec_fn=group.join,
                                 stdout=subprocess.DEVNULL)
        times = {}

        def sampled():
            written = mapped_blocks(child.pid)
            now = time.monotonic()
            if written is None:
                # Its memory is detached at the start of its exit.
                times["exiting"] = now
                return True
            if "full" not in times and written >= blocks:
                times["full"] = now  # the last block asked for
            if "full" not in times:
                fields = memory_stat(group.path)
                samples.append((written, fields.get("rss", fields.get(
                    "anon", 0)), status_kib(child.pid, "VmPTE"),
                    kernel_part(group.path, fields)))
            # Finely near the end, where the times are taken.
            time.sleep(0.0005 if written >= blocks - 20 else 0.05)
            return False
        try:
            if not wait_until(sampled, SOAK, interval=0):
                raise SystemExit("%s did not end" % argv)
            # wait4, for the processor time it took: /proc shows the
            # process no more, so it has ended or is ending.
            _, status, rusage = os.wait4(child.pid, 0)
            waited = time.monotonic()
            child.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if child.returncode is None:
                child.kill()
                child.wait(timeout=STOP)
        # What stays charged once the pages are freed: on v1 the kernel
        # keeps some of its own objects charged a while, and the charge
        # it took ahead on each processor until another charge there.
        left = [usage(group.path)]

        def given_back():
            left[0] = usage(group.path)
            return time.monotonic() if left[0] < MIB else None
        back = wait_until(given_back, GIVE_BACK, interval=0.001)
        high = peak(group.path)
        kills = cgroups.oom_kills(group.path)
    finally:
        group.close()
    ended = time.monotonic()
    usable = [s for s in samples if s[0] is not None and s[2] is not None]
    first = next(s for s in usable if s[0] >= blocks // 4)
    last = usable[-1]
    span = last[0] - first[0]
    exiting = times["exiting"]
    full = times.get("full", exiting)
    return {
        "argv": argv, "blocks": blocks, "limit": limit,
        "status": child.returncode, "page": PAGE,
        "oom_kills": kills,
        "cgroup": "v2" if cgroups.V2 else "v1",
        "peak": high,
        "over_per_block": (high - blocks * MIB) / blocks,
        "anon_per_block": (last[1] - first[1]) / span,
        "page_tables_per_block": (last[2] - first[2]) * 1024 / span,
        "kernel_at_end": last[3],
        "peak_less_blocks": high - blocks * per_block() - PAGE,
        "seconds": full - started,
        "cpu": rusage.ru_utime + rusage.ru_stime,
        "last_block_to_exit": exiting - full,
        "exit_to_wait": waited - exiting,
        "wait_to_given_back": None if back is None else back - waited,
        "left_charged": left[0],
        "removed": ended - waited,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("largest")
    p.add_argument("limit_mib", type=int)
    p.add_argument("page", type=int, nargs="?", default=PAGE)
    for name in ("measure", "least"):
        p = sub.add_parser(name)
        p.add_argument("program")
        p.add_argument("blocks", type=int)
        if name == "measure":
            p.add_argument("--limit-mib", type=int)
    args = parser.parse_args()
    if args.command == "largest":
        print(largest(args.limit_mib * MIB, args.page))
    elif args.command == "least":
        limit = least_limit([args.program, str(args.blocks)], args.blocks)
        print(json.dumps({"program": args.program, "blocks": args.blocks,
                          "least_limit": limit,
                          "own_pages": limit - args.blocks * per_block()
                          - PAGE}))
    else:
        json.dump(measure([args.program, str(args.blocks)], args.blocks,
                          args.limit_mib and args.limit_mib * MIB),
                  sys.stdout)
        print()


if __name__ == "__main__":
    main()
