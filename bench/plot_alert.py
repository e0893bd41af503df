#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Draw one live run of the alert recipe of docs/recipes.md as an SVG
chart: the soak's resident memory as Prometheus saw it (a query_range
over the run) and as /proc gave it, the rule's threshold, the window in
which the alert must fire, and when it fired.

    python3 -m bench.plot_alert [--out docs/alert-over-time.svg]

It builds the programs, unpacks Debian's prometheus and
prometheus-process-exporter into scratch, starts them on loopback as the
recipe does, runs `ramsoak 500` (bounded by its block limit), and draws
with gnuplot (scripts/debian-roots need installs Debian's gnuplot-nox where it
is missing).
"""
import argparse
import os
import subprocess
import sys
import tempfile

from bench.plot_rss import ensure_gnuplot
from bench.run import build
from ramsoak_tools import monitoring
from ramsoak_tools.project import ROOT
from ramsoak_tools import waiting

QUERY = 'namedprocess_namegroup_memory_bytes{groupname="ramsoak",' \
        'memtype="resident"}'

GNUPLOT = r"""
set terminal svg size 1000,480 dynamic font "sans,12" background rgb "white"
set output "{out}"
set termoption noenhanced
set title "ramsoak 500 under the alert \"resident memory above 200 MiB for 2 s\", scraped and evaluated every second"
set xlabel "seconds since the soak started"
set ylabel "resident memory (MiB)"
set key top left box opaque
set grid
set xrange [0:{end}]
set yrange [0:*]
set object 1 rect from {early},graph 0 to {late},graph 1 fc rgb "#2ca02c" fs transparent solid 0.12 noborder
set label 1 "the window the formula gives" at {early},graph 0.96 offset 0.5,0 tc rgb "#2ca02c"
set arrow 1 from {crossed},graph 0 to {crossed},graph 1 nohead dt 2 lc rgb "#555555"
set label 2 sprintf("crossed at %.2f s", {crossed}) at {crossed},graph 0.08 right offset -0.5,0
set arrow 2 from {fired},graph 0 to {fired},graph 1 nohead lw 2 lc rgb "#d62728"
set label 3 sprintf("fired at %.2f s", {fired}) at {fired},graph 0.16 offset 0.5,0 tc rgb "#d62728"
plot "{proc}" using 1:2 with steps lw 1 lc rgb "#1f77b4" title "/proc, every 5 ms", \
     "{prom}" using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc rgb "#ff7f0e" title "Prometheus: query_range, 1 s steps", \
     {threshold} with lines dt 3 lw 2 lc rgb "#000000" title "threshold: 200 MiB"
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out",
                        default=os.path.join(ROOT, "docs", "alert-over-time.svg"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    opts = parser.parse_args()

    ensure_gnuplot()
    bins = build(opts.build)
    s = monitoring.settings()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ)
        for package in monitoring.PACKAGES:
            monitoring.unpack(package, os.path.join(tmp, package), env)
        env["PATH"] = os.path.dirname(bins["ramsoak"]) + os.pathsep + \
            env["PATH"]
        m = monitoring.monitoring(env, os.path.join(tmp, "live"))
        try:
            run = monitoring.soak(m, env, s.threshold)
            seen = m.api("query_range", query=QUERY, start=run["started"],
                         end=run["ended"], step="1s")["result"]
        finally:
            m.stop()
        fired = monitoring.first(run, "firing")
        if run["status"] != 0 or fired is None or not seen or \
                run["others"]:
            raise SystemExit("the run did not go as the recipe says: %r"
                             % run["states"])
        proc = os.path.join(tmp, "proc.dat")
        with open(proc, "w") as f:
            for t, rss in run["samples"]:
                f.write("%.4f %.3f\n" % (t, rss / monitoring.MIB))
        prom = os.path.join(tmp, "prom.dat")
        with open(prom, "w") as f:
            for t, value in seen[0]["values"]:
                f.write("%.3f %.3f\n" % (float(t) - run["started"],
                                         float(value) / monitoring.MIB))
        script = GNUPLOT.format(
            out=opts.out, proc=proc, prom=prom,
            threshold=s.threshold / monitoring.MIB,
            crossed=run["crossed"], fired=fired,
            early=s.window(run["below"])[0], late=s.window(run["crossed"])[1],
            end=int(run["samples"][-1][0]) + 2)
        subprocess.run(["gnuplot"], input=script, text=True, check=True,
                       timeout=waiting.QUERY)
    print("wrote %s: crossed at %.2f s, fired at %.2f s"
          % (opts.out, run["crossed"], fired))
    return 0


if __name__ == "__main__":
    sys.exit(main())
