#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Draw what acts first on a soak, as one SVG chart: the blocks each run
of the host-wide deciders' cases had written over time, in the VM, and
what ended it, marked where it did.

    python3 -m bench.plot_race [--measure] [--out docs/deciders-race.svg]

The samples are docs/deciders-race.tsv.  With --measure, it first builds
the programs as bench/run.py does and runs the earlyoom and nohang cases
of tests/recipes/test_deciders.py in the project's VM (vm/run: Debian 13,
cgroup v2, systemd, 4 GiB, no swap), each decider with the others'
services stopped, and writes the times of their lines there; without it,
it draws those samples again.  It draws with gnuplot, as bench.plot_rss
does.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from bench.plot_rss import ensure_gnuplot
from bench.run import build
from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import CLEAN_ROOT, COMMAND

SAMPLES = os.path.join(ROOT, "docs", "deciders-race.tsv")
# The cases whose runs the chart shows: the soak on a 4 GiB host with
# no swap, under each decider that acts on it and under none.
CASES = "earlyoom_ends or earlyoom_run_by_hand or nohang"
MARK = "== the race's samples"
COLOURS = ("#d62728", "#ff7f0e", "#1f77b4", "#555555", "#2ca02c")

GNUPLOT = r"""
set terminal svg size 1000,520 dynamic font "sans,12" background rgb "white"
set output "{out}"
set termoption noenhanced
set title "What ended a soak on a 4 GiB host with no swap: each decider alone, in the VM"
set xlabel "seconds since the soak started"
set ylabel "blocks written (MiB)"
set key bottom right box opaque
set grid
set xrange [0:{end}]
set yrange [0:{top}]
{marks}
plot {plots}
"""


def read(path=SAMPLES):
    """The samples file: {run: [(seconds, blocks), ...]} and
    {run: (seconds, blocks, what ended it)}, in the file's order."""
    samples, ends = {}, {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            kind, run, seconds, blocks, *what = line.rstrip("\n").split("\t")
            if kind == "sample":
                samples.setdefault(run, []).append((float(seconds),
                                                    int(blocks)))
            else:
                ends[run] = (float(seconds), int(blocks), what[0])
    return samples, ends


def label(run, end):
    seconds, blocks, what = end
    return "%s: %s at %.1f s, after %d blocks" % (run, what, seconds, blocks)


def script(out, files, ends):
    """The gnuplot script that draws each run's samples, in FILES by run,
    with its end, into the SVG OUT."""
    marks, plots = [], []
    for n, (run, path) in enumerate(files.items(), 1):
        seconds, blocks, _ = ends[run]
        colour = COLOURS[(n - 1) % len(COLOURS)]
        marks.append('set object %d circle at %.2f,%d size char 0.5 fc rgb '
                     '"%s" fs solid' % (n, seconds, blocks, colour))
        plots.append('"%s" using 1:2 with lines lw 2 lc rgb "%s" title "%s"'
                     % (path, colour, label(run, ends[run])))
    return GNUPLOT.format(
        out=out, marks="\n".join(marks), plots=", \\\n     ".join(plots),
        end=int(max(s for s, _, _ in ends.values())) + 10,
        top=((max(b for _, b, _ in ends.values()) + 499) // 500 + 1) * 500)


def measure(build_dir, path):
    """Runs the cases in the VM and writes what their runs printed for
    the chart to PATH."""
    job = ("export RAMSOAK_RACE_SAMPLES=/tmp/race.tsv; . scripts/lib.sh; "
           "run_pytest tests/recipes/test_deciders.py -k %r --build %s; "
           "status=$?; echo %r; cat /tmp/race.tsv; exit $status"
           % (CASES, build_dir, MARK))
    done = subprocess.run(
        [os.path.join(ROOT, "vm", "run"), "--copy", build_dir,
         "--env", "RAMSOAK_THROWAWAY_HOST=1",
         "--env", "RAMSOAK_REQUIRE_RECIPES=1", "--timeout", "2400",
         "--", "bash", "-c", job], stdout=subprocess.PIPE, text=True,
        cwd=ROOT, timeout=CLEAN_ROOT)
    if done.returncode != 0 or MARK not in done.stdout:
        sys.stdout.write(done.stdout)
        raise SystemExit("the cases did not pass in the VM")
    with open(path, "w") as f:
        f.write("# kind\trun\tseconds\tblocks\twhat ended it: "
                "python3 -m bench.plot_race --measure\n")
        f.write(done.stdout.split(MARK + "\n", 1)[1])


def options(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(
        ROOT, "docs", "deciders-race.svg"),
        help="the SVG to write (docs/deciders-race.svg)")
    parser.add_argument("--measure", action="store_true",
                        help="measure the samples anew in the VM first")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build folder (build-bench)")
    return parser.parse_args(argv)


def main():
    opts = options()
    ensure_gnuplot()
    if opts.measure:
        build(opts.build)
        measure(opts.build, SAMPLES)
    samples, ends = read()
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for n, (run, points) in enumerate(samples.items()):
            files[run] = os.path.join(tmp, "%d.dat" % n)
            with open(files[run], "w") as f:
                f.write("0 0\n")
                for seconds, blocks in points:
                    f.write("%.3f %d\n" % (seconds, blocks))
        subprocess.run(["gnuplot"], input=script(opts.out, files, ends),
                       text=True, check=True, timeout=COMMAND)
    print("wrote %s from %s" % (opts.out, SAMPLES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
