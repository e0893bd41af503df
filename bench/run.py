#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Benchmark ramsoak and ramsoak-quiet against the least programs that do
the same work, and print one table.

The programs pace themselves on purpose, so their speed is measured
against what the machine allows for the same work: the least programs in
bench/ make the same requests, fills and pauses and nothing else. Each
program and its yardstick run in turn, A B A B ..., and every figure is
the median of the pairs with their minimum and maximum.

    python3 -m bench.run            # the full run, about 15 minutes
    python3 -m bench.run --smoke    # a short run that checks the harness

As root, the full run also takes each program to 1, 4 and 16 GiB in a
memory group of its own (16 GiB only where 18 GiB is free).

Every run is bounded by its block limit.
"""

import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from ramsoak_tools import cgroups, charge
from ramsoak_tools.eviction import meminfo
from ramsoak_tools.build import configure_build
from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import COMMAND, SOAK

MIB = 1 << 20


def build(build_dir):
    """Configures and builds the programs and the benchmark, optimised."""
    configure_build(build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DRAMSOAK_BUILD_BENCH=ON", "-DRAMSOAK_BUILD_TESTS=OFF",
                    stdout=subprocess.DEVNULL)
    return {
        "ramsoak": os.path.join(build_dir, "bin", "ramsoak"),
        "ramsoak-quiet": os.path.join(build_dir, "bin", "ramsoak-quiet"),
        "least_ramsoak": os.path.join(build_dir, "bench-bin", "least_ramsoak"),
        "least_ramsoak_quiet": os.path.join(build_dir, "bench-bin",
                                            "least_ramsoak_quiet"),
        "minimal": os.path.join(build_dir, "bench-bin", "minimal"),
        "block_cost_bench": os.path.join(build_dir, "bench-bin",
                                         "block_cost_bench"),
        "peak_rss": os.path.join(build_dir, "bench-bin", "peak_rss"),
    }


def check_bounded(argv):
    if os.path.basename(argv[0]) != "minimal" and (
            len(argv) < 2 or int(argv[1]) < 0):
        raise SystemExit(f"refusing to run {argv} without a block limit")


def run_traced(peak_rss, argv, preexec_fn=None):
    """One run under peak_rss: wall time, CPU time (user and system) and
    peak resident set, with standard output sent to /dev/null."""
    check_bounded(argv)
    done = subprocess.run([peak_rss] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True, text=True,
                          preexec_fn=preexec_fn, timeout=SOAK)
    r = json.loads(done.stderr.strip().splitlines()[-1])
    if r["status"] != 0:
        raise SystemExit(f"{argv} ended with wait status {r['status']}")
    return {"wall": r["wall"], "cpu": r["cpu"], "rss": r["hwm_kib"] * 1024}


def start_up(peak_rss, argv, times):
    """The mean wall time of several starts, untraced, from a spawn to the
    reaping of the child; and the least peak resident set of as many
    traced runs: one program's peak at start varies by a sixth from run
    to run, with where its mappings happen to fall."""
    check_bounded(argv)
    devnull = os.open(os.devnull, os.O_WRONLY)
    walls = []
    try:
        for _ in range(times):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
                (os.POSIX_SPAWN_DUP2, devnull, 1)])
            _, status, _ = os.wait4(pid, 0)
            walls.append(time.perf_counter() - start)
            if status != 0:
                raise SystemExit(f"{argv} ended with wait status {status}")
    finally:
        os.close(devnull)
    peaks = [run_traced(peak_rss, argv)["rss"] for _ in range(times)]
    return {"wall": statistics.fmean(walls), "rss": min(peaks)}


# The CPU limit the manifests give each program's container, read from
# their text so that the benchmark needs no YAML parser.
CPU_LIMIT_MANIFESTS = {
    "ramsoak": "container/kubernetes/pod/pod.yaml",
    "ramsoak-quiet": "container/kubernetes/every-node/daemonset.yaml",
}


def manifest_cpu_limit(program):
    """The CPU limit, in CPUs, of the first container in the program's
    manifest that has limits; None if it has none."""
    with open(os.path.join(ROOT, CPU_LIMIT_MANIFESTS[program])) as f:
        text = f.read()
    m = re.search(r'(?m)^(\s+)limits:\n(?:\1  .*\n)*?\1  cpu: "?([0-9.]+)(m?)"?$',
                  text)
    if not m:
        return None
    return float(m.group(2)) / (1000 if m.group(3) else 1)


def in_turn(pairs, *runs):
    """Calls the runs in turn, A B A B ..., pairs times each, and returns
    the results of each."""
    results = [[] for _ in runs]
    for _ in range(pairs):
        for run, out in zip(runs, results):
            out.append(run())
    return results


class spread:
    """Median, minimum and maximum of a list of numbers."""

    def __init__(self, values):
        self.values = list(values)
        self.median = statistics.median(self.values)
        self.low = min(self.values)
        self.high = max(self.values)

    def show(self, fmt):
        return (f"{fmt.format(self.median)} "
                f"({fmt.format(self.low)}–{fmt.format(self.high)})")


def ratios(a, b, key):
    return spread(x[key] / y[key] for x, y in zip(a, b))


def block_costs(binary, min_time):
    """Runs the Google Benchmark and returns its results by name."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = [binary, f"--benchmark_out={out.name}",
                "--benchmark_out_format=json"]
        if min_time is not None:
            args.append(f"--benchmark_min_time={min_time}")
        # The progress lines of the report benchmark go where the
        # programs' lines go in the runs: to /dev/null.
        done = subprocess.run(args, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True,
                              timeout=COMMAND)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit("the block cost benchmark failed")
        data = json.load(open(out.name))
    return {b["name"]: b for b in data["benchmarks"]}


def ns(bench):
    """Time per iteration of a benchmark result, in nanoseconds."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["real_time"] * scale


# The targets, each written once: what it says in the table, and the
# test of a figure against it.

class target:
    def __init__(self, text, ok):
        self.text = text
        self.ok = ok


def ratio_at_most(limit):
    return target(f"ratio ≤ {limit:.2f}", lambda r: r <= limit)


def at_least(limit, label=""):
    return target(f"{label}≥ {limit:g}", lambda r: r >= limit)


PACE = ratio_at_most(1.02)
CPU_PER_BLOCK = ratio_at_most(1.05)
START_UP = ratio_at_most(1.10)
FILL_WHOLE = at_least(0.95, "level: ")
FILL_STRIPS = at_least(0.8)
# The peak resident set of N blocks: the blocks, a hundredth more for the
# heap's own books, and what the program holds at start.
RSS_SLACK = 0.01
# A load average from which the other processes' work shows in the
# ratios: each program and its yardstick run in turn, and the others take
# the processors, caches and memory bus from one more than the other.
BUSY_LOAD = 1.0


def rss_target(n, baseline_mib):
    cap = (1 + RSS_SLACK) * n + baseline_mib
    return target(f"≥ {n}, ≤ {cap:.1f}",
                  lambda s: s.low >= n and s.high <= cap)


PROGRAMS = (
    # name, its yardstick, blocks in a full run and in a smoke run,
    # the fill the block cost benchmark times
    ("ramsoak", "least_ramsoak", (100, 5), "fill_whole_block"),
    ("ramsoak-quiet", "least_ramsoak_quiet", (200, 10), "fill_block_strips"),
)


# Measuring: every run and the block cost benchmark, results only.

def measure(bins, pairs, smoke):
    starts = 3 if smoke else 50
    m = {"load_before": os.getloadavg(), "runs": {}, "quota": {}}

    def program(name, n, preexec_fn=None):
        return lambda: run_traced(bins["peak_rss"], [bins[name], str(n)],
                                  preexec_fn)

    def starting(name, *args):
        return lambda: start_up(bins["peak_rss"], [bins[name], *args], starts)

    for name, least, blocks, _ in PROGRAMS:
        n = blocks[1] if smoke else blocks[0]
        m["runs"][name] = (n, *in_turn(pairs, program(name, n),
                                       program(least, n)))
    # Each program under the CPU limit its manifests set, against the
    # same program without one: the limit must not slow the pace.
    for name, _, blocks, _ in PROGRAMS:
        n = blocks[1] if smoke else blocks[0]
        cpus = manifest_cpu_limit(name)
        if cpus is None:
            m["quota"][name] = {"n": n, "cpus": None}
            continue
        try:
            quota = cgroups.cpu_quota(cpus, cgroups.own_name("ramsoak-bench"))
        except OSError as e:
            m["quota"][name] = {"n": n, "cpus": cpus, "why_not": e.strerror}
            continue
        try:
            limited, free = in_turn(pairs, program(name, n, quota.join),
                                    program(name, n))
            throttled, periods = quota.throttled()
        finally:
            quota.close()
        m["quota"][name] = {"n": n, "cpus": cpus, "limited": limited,
                            "free": free, "throttled": throttled,
                            "periods": periods}
    # The least program with the limit 0 makes the one request that
    # `ramsoak 0` makes, and shows what of the start-up that costs.
    m["start_up"] = dict(zip(
        ("ramsoak", "minimal", "least"),
        in_turn(pairs, starting("ramsoak", "0"), starting("minimal"),
                starting("least_ramsoak", "0"))))
    m["costs"] = block_costs(bins["block_cost_bench"],
                             0.01 if smoke else None)
    m["sizes"] = at_sizes(bins, smoke)
    m["load_after"] = os.getloadavg()
    return m


# Runs at the sizes users run, each once, in a memory group of its own
# under a memory limit of the size with no swap, with the largest block
# limit for it: the time and processor time a block, what a block
# charges the group, and how soon the run gives it all back.  At 16 GiB,
# a run with the block limit 4 MiB under the memory limit, which the
# rule of thumb once gave, must be killed.  The largest wants 18 GiB
# free, so that a machine of 24 GiB with its own work keeps going; a
# smoke run takes 32 MiB for each, to check the harness.
SIZES_GIB = (1, 4, 16)
FREE_FOR_16_GIB = 18 << 30


def at_sizes(bins, smoke):
    """charge.measure's figures for each program at each size, or why a
    size was not measured."""
    if os.geteuid() != 0 or not cgroups.has_memory_controller():
        return {"why_not": "no memory cgroup of its own here "
                "(run it as root)"}
    out = {}
    for name, _, _, _ in PROGRAMS:
        for gib in ((1 / 32,) if smoke else SIZES_GIB):
            blocks = int(gib * 1024)
            free = meminfo()["MemAvailable"]
            if gib == 16 and free < FREE_FOR_16_GIB:
                out[name, gib] = {"why_not": "refused: %.1f GiB free, "
                                  "under 18 GiB" % (free / (1 << 30))}
                continue
            limit = int(gib * (1 << 30))
            blocks = charge.largest(limit)
            r = charge.measure([bins[name], str(blocks)], blocks, limit)
            if gib == 16:
                old = limit // MIB - 4
                status, _, kills = charge.run_under([bins[name], str(old)],
                                                    limit)
                r["old_rule"] = {"blocks": old, "status": status,
                                 "oom_kills": kills}
            out[name, gib] = r
    return out


SIZE_COST = ratio_at_most(1.10)


def judge_sizes(sizes, smoke):
    """The rows of the table of sizes, and those of what is held there:
    each run with the largest block limit ends with 0, the old rule's at
    16 GiB is killed, and the time a block at 16 GiB is within SIZE_COST
    of its time at 1 GiB."""
    if "why_not" in sizes:
        return [("not measured: " + sizes["why_not"],)], []

    def verdict(ok):
        return "not measured: a smoke run" if smoke else \
            "met" if ok else "**missed**"

    rows, held = [], []
    for (name, gib), r in sizes.items():
        size = f"{gib:g} GiB" if gib >= 1 else f"{int(gib * 1024)} MiB"
        if "why_not" in r:
            rows.append((f"`{name}` under {size}",
                         "not measured: " + r["why_not"]))
            continue
        what = f"`{name} {r['blocks']}` under {size}"
        held.append((f"{what}: exit status, OOM kills",
                     f"{r['status']}, {r['oom_kills']}", "0, 0",
                     verdict((r["status"], r["oom_kills"]) == (0, 0))))
        old = r.get("old_rule")
        if old:
            held.append((f"`{name} {old['blocks']}` under {size}, 4 MiB "
                         "under it: exit status, OOM kills",
                         f"{old['status']}, {old['oom_kills']}", "137, 1",
                         verdict((old["status"], old["oom_kills"]) ==
                                 (137, 1))))
        per_block = r["seconds"] / r["blocks"]
        rows.append((what, f"{per_block * 1e3:.2f}",
                     f"{r['cpu'] / r['blocks'] * 1e3:.2f}",
                     f"{r['over_per_block'] / 1024:.2f}",
                     f"{r['last_block_to_exit'] * 1e3:.0f}",
                     f"{r['exit_to_wait'] * 1e3:.0f}",
                     "not within 2 s" if r["wait_to_given_back"] is None
                     else f"{r['wait_to_given_back'] * 1e3:.0f}",
                     f"{r['left_charged'] / 1024:.0f}"))
    for name, _, _, _ in PROGRAMS:
        small, large = sizes.get((name, 1)), sizes.get((name, 16))
        if smoke or not small or not large or "why_not" in large:
            continue
        ratio = (large["seconds"] / large["blocks"]) / (
            small["seconds"] / small["blocks"])
        held.append((f"`{name}`: time a block under 16 GiB against 1 GiB",
                     f"{ratio:.3f}", SIZE_COST.text,
                     verdict(SIZE_COST.ok(ratio))))
    return rows, held


def pause_bench(costs, name):
    """The block cost benchmark's row for the program's own pause, which
    it takes from the program's constant: pause_us and overshoot_us."""
    for key, bench in costs.items():
        if key.startswith(f"pause/{name}/"):
            return bench
    raise SystemExit(f"the block cost benchmark has no pause of {name}")


# Judging: the figures against their targets, as rows of the table.

def judge(m, smoke):
    def verdict(t, figure):
        if smoke:
            return "not measured: a smoke run"
        return "met" if t.ok(figure) else "**missed**"

    costs = m["costs"]
    baseline_rss = statistics.median(r["rss"] for r in m["start_up"]["ramsoak"])
    rows, cost_rows = [], {}
    for name, _, _, fill in PROGRAMS:
        n, ours, least = m["runs"][name]
        pause = pause_bench(costs, name)["pause_us"]
        per_pause = n * pause / 1e6
        pace = spread(r["wall"] / per_pause for r in ours)
        least_pace = spread(r["wall"] / per_pause for r in least)
        pace_ratio = spread(a["wall"] / b["wall"] for a, b in zip(ours, least))
        cpu_ratio = ratios(ours, least, "cpu")
        rss = spread(r["rss"] / MIB for r in ours)
        least_rss = spread(r["rss"] / MIB for r in least)
        rss_goal = rss_target(n, baseline_rss / MIB)
        what = f"`{name} {n}`"
        rows.append((f"{what} pace: wall / ({n} × {pause / 1000:g} ms)",
                     pace.show("{:.3f}"), least_pace.show("{:.3f}"),
                     pace_ratio.show("{:.3f}"), PACE.text,
                     verdict(PACE, pace_ratio.median)))
        rows.append((f"{what} CPU per block, µs",
                     spread(r["cpu"] / n * 1e6 for r in ours).show("{:.0f}"),
                     spread(r["cpu"] / n * 1e6 for r in least).show("{:.0f}"),
                     cpu_ratio.show("{:.3f}"), CPU_PER_BLOCK.text,
                     verdict(CPU_PER_BLOCK, cpu_ratio.median)))
        rows.append((f"{what} peak resident set, MiB",
                     rss.show("{:.1f}"), least_rss.show("{:.1f}"), "",
                     rss_goal.text, verdict(rss_goal, rss)))
        cost_rows[name] = block_cost_parts(
            costs, name, fill, pause, statistics.median(
                r["wall"] for r in ours) / n * 1e6)

    # `ramsoak 0` is held to the least program making the same one
    # request, as every other row is; any program's first request of
    # 1 MiB sets up the allocator, so `minimal.c` is for reference only.
    s = m["start_up"]
    for who, runs, yardstick, against, judged in (
            ("`ramsoak 0`", s["ramsoak"], s["least"],
             "the least program, limit 0", True),
            ("least program, limit 0, for reference", s["least"],
             s["minimal"], "`minimal.c`", False)):
        for measure_name, key, scale, unit in (
                ("start-up wall time", "wall", 1e6, "µs"),
                ("least peak resident set", "rss", 1 / 1024, "KiB")):
            r = ratios(runs, yardstick, key)
            rows.append((
                f"{who} {measure_name}, {unit}, against {against}",
                spread(x[key] * scale for x in runs).show("{:.0f}"),
                spread(x[key] * scale for x in yardstick).show("{:.0f}"),
                r.show("{:.3f}"), START_UP.text if judged else "none",
                verdict(START_UP, r.median) if judged else ""))

    for name, _, _, _ in PROGRAMS:
        q = m["quota"][name]
        n = q["n"]
        if q["cpus"] is None:
            rows.append((f"`{name} {n}` pace under a CPU limit", "", "", "",
                         PACE.text, "not measured: no CPU limit in its manifests"))
            continue
        what = (f"`{name} {n}` pace under its manifests' CPU limit "
                f"({q['cpus']:g} CPU), against none")
        if "why_not" in q:
            rows.append((what, "", "", "", PACE.text,
                         f"not measured: no CPU cgroup here ({q['why_not']})"))
            continue
        per_pause = n * pause_bench(costs, name)["pause_us"] / 1e6
        ratio = spread(a["wall"] / b["wall"]
                       for a, b in zip(q["limited"], q["free"]))
        rows.append((what + f"; {q['throttled']} of {q['periods']} periods "
                     "throttled",
                     spread(r["wall"] / per_pause for r in q["limited"]).show("{:.3f}"),
                     spread(r["wall"] / per_pause for r in q["free"]).show("{:.3f}"),
                     ratio.show("{:.3f}"), PACE.text,
                     verdict(PACE, ratio.median)))

    memset = costs["resident/memset_1mib"]["bytes_per_second"]
    fills = []
    for name, t in (("memset_1mib", None), ("fill_whole_block", FILL_WHOLE),
                    ("fill_block_strips", FILL_STRIPS)):
        bps = costs[f"resident/{name}"]["bytes_per_second"]
        fills.append((name, bps / 1e9, bps / memset, t.text if t else "",
                      verdict(t, bps / memset) if t else ""))
    return rows, fills, cost_rows


def block_cost_parts(costs, name, fill, pause, measured):
    """Where one block's time goes, in µs, from the block cost benchmark
    and the wall time per block measured in the runs."""
    fault_ns = ns(costs[f"first_touch/{fill}"]) - ns(costs[f"resident/{fill}"])
    parts = {
        "first-touch page faults (kernel)": fault_ns / 1e3,
        "the fill": ns(costs[f"resident/{fill}"]) / 1e3,
        "the report": (ns(costs["report/report_total"]) / 1e3
                       if name == "ramsoak" else None),
        "the pause asked for": pause,
        "overshoot of the pause": pause_bench(costs, name)["overshoot_us"],
    }
    parts["sum of the parts"] = sum(v for v in parts.values() if v)
    parts["measured: wall time per block in the run"] = measured
    parts["the rest: the request's mmap, start-up, scheduling"] = (
        measured - parts["sum of the parts"])
    return parts


# Printing: the tables, as Markdown.

def show_sizes(rows, held):
    print()
    print("| at size | ms a block | processor ms a block | charge a block, "
          "KiB over 1 MiB | last block to exit, ms | exit to wait, ms | "
          "wait to charge under 1 MiB, ms | left charged, KiB |")
    print("|---" * 8 + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if held:
        print()
        print("| at size, held | figure | target | |")
        print("|---|---|---|---|")
        for row in held:
            print("| " + " | ".join(row) + " |")


def show(m, pairs, smoke, rows, fills, cost_rows):
    # The spread of the yardsticks' own CPU time tells how steady the
    # machine was while this ran.
    noise = max(max(r["cpu"] for r in least) / min(r["cpu"] for r in least)
                for _, _, least in m["runs"].values()) - 1
    now = datetime.datetime.now(datetime.timezone.utc)
    print(f"ramsoak benchmark, {now:%Y-%m-%d %H:%M} UTC, "
          f"{os.cpu_count()} cores, {pairs} pairs in turn, "
          f"median (min–max){' — SMOKE RUN, figures mean nothing' if smoke else ''}")
    print(f"Load average {m['load_before'][0]:.2f} before, "
          f"{m['load_after'][0]:.2f} after; the yardsticks' CPU time varied "
          f"by {noise * 100:.1f}% from run to run.")
    busy = max(m["load_before"][0], m["load_after"][0])
    if busy >= BUSY_LOAD and not smoke:
        print(f"The machine was busy, at a load average of {busy:.2f}: "
              "a row marked missed may be the other processes' doing "
              "alone; run again with the machine otherwise idle.")
    print()
    print("| measure | program | least program | ratio | target | |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("| fill of 1 MiB already resident | GB/s | of one memset | target | |")
    print("|---|---|---|---|---|")
    for name, gbs, rel, text, met in fills:
        print(f"| `{name}` | {gbs:.1f} | {rel:.2f} | {text} | {met} |")
    print()
    names = [name for name, _, _, _ in PROGRAMS]
    print("| where one block's time goes, µs | "
          + " | ".join(f"`{n}`" for n in names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for part in cost_rows[names[0]]:
        cells = []
        for name in names:
            v = cost_rows[name][part]
            cells.append("—" if v is None else
                         f"{v:.3f}" if v < 1 else f"{v:.0f}")
        print(f"| {part} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=7,
                        help="runs of each program and its yardstick (7)")
    parser.add_argument("--smoke", action="store_true",
                        help="a short run that checks the harness only")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build folder (build-bench)")
    opts = parser.parse_args()
    pairs = 1 if opts.smoke else max(opts.pairs, 5)

    bins = build(opts.build)
    m = measure(bins, pairs, opts.smoke)
    rows, fills, cost_rows = judge(m, opts.smoke)
    show(m, pairs, opts.smoke, rows, fills, cost_rows)
    show_sizes(*judge_sizes(m["sizes"], opts.smoke))
    return 0


if __name__ == "__main__":
    sys.exit(main())
