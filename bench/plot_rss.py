#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Draw resident memory over time for ramsoak and ramsoak-quiet, run side
by side, as one SVG chart: the two staircases.

    python3 -m bench.plot_rss [--out docs/rss-over-time.svg]

Run from the top of a checkout as it stands, it draws the chart of
docs/benchmark.md again, in its place.  It builds the programs as
bench/run.py does (Debian's cmake, g++, make and libbenchmark-dev), runs
`ramsoak 150` and `ramsoak-quiet 300` at the same time (both bounded by
their block limits), samples VmRSS from /proc/PID/status of each about
every millisecond, and draws the samples with gnuplot: as root it
installs Debian's gnuplot-nox first if it is missing (scripts/debian-roots
need), as another user it stops and names that package.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench.run import build
from ramsoak_tools.project import DEBIAN_ROOTS, ROOT
from ramsoak_tools.waiting import INSTALL, QUERY, SOAK, STOP, wait_until

RUNS = (("ramsoak", 150), ("ramsoak-quiet", 300))


def ensure_gnuplot():
    if shutil.which("gnuplot"):
        return
    if os.geteuid() != 0:
        raise SystemExit("gnuplot is missing: apt-get install gnuplot-nox")
    subprocess.run([DEBIAN_ROOTS, "need",
                    "gnuplot:gnuplot-nox"], check=True, timeout=INSTALL)


def vm_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def sample(bins):
    """Runs both programs at once; returns {name: [(seconds, MiB), ...]}."""
    devnull = open(os.devnull, "w")
    procs = {}
    start = time.perf_counter()
    for name, blocks in RUNS:
        procs[name] = subprocess.Popen([bins[name], str(blocks)],
                                       stdout=devnull)
    samples = {name: [] for name in procs}

    def take():
        now = time.perf_counter() - start
        for name, p in procs.items():
            if p.poll() is None:
                kib = vm_rss_kib(p.pid)
                if kib:
                    samples[name].append((now, kib / 1024))
        return all(p.returncode is not None for p in procs.values())

    wait_until(take, SOAK, interval=0.001)
    for name, p in procs.items():
        if p.wait(timeout=STOP) != 0:
            raise SystemExit(f"{name} ended with status {p.returncode}")
    return samples


GNUPLOT = r"""
set terminal svg size 1000,440 dynamic font "sans,12" background rgb "white"
set output "{out}"
set multiplot layout 1,2 title "Resident memory of {runs}, run side by side"
set xlabel "seconds since start"
set ylabel "resident set (MiB)"
set key top left Left reverse box opaque width -3
set grid
set xrange [0:*]
set yrange [0:*]
set title "the whole run"
plot "{quiet}" using 1:2 with steps lw 2 lc rgb "#1f77b4" \
         title "ramsoak-quiet: 1 MiB per 10 ms pause", \
     "{loud}" using 1:2 with steps lw 2 lc rgb "#d62728" \
         title "ramsoak: 1 MiB per 20 ms pause"
set title "the first 120 ms: one step per block"
set xrange [0:0.12]
set yrange [0:14]
set xtics 0.02
unset key
plot "{quiet}" using 1:2 with steps lw 2 lc rgb "#1f77b4", \
     "{loud}" using 1:2 with steps lw 2 lc rgb "#d62728"
unset multiplot
"""


def script(out, files):
    """The gnuplot script that draws the samples of FILES, each program's
    by its name, into the SVG OUT."""
    return GNUPLOT.format(
        out=out, loud=files["ramsoak"], quiet=files["ramsoak-quiet"],
        runs=" and ".join(f"{name} {blocks}" for name, blocks in RUNS))


def options(argv=None):
    """The command line: where the chart goes, and the build folder."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out",
                        default=os.path.join(ROOT, "docs", "rss-over-time.svg"),
                        help="the SVG to write (docs/rss-over-time.svg)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build folder (build-bench)")
    return parser.parse_args(argv)


def main():
    opts = options()

    ensure_gnuplot()
    bins = build(opts.build)
    samples = sample(bins)
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, points in samples.items():
            files[name] = os.path.join(tmp, f"{name}.dat")
            with open(files[name], "w") as f:
                for t, mib in points:
                    f.write(f"{t:.4f} {mib:.3f}\n")
        subprocess.run(["gnuplot"], input=script(opts.out, files), text=True,
                       check=True, timeout=QUERY)
    print(f"wrote {opts.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
