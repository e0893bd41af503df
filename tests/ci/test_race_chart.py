# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""docs/deciders.md's chart of the race against its samples: the page
shows the file bench/plot_race.py writes, and every run of
docs/deciders-race.tsv, with what ended it when, is in the chart as the
samples give it, so that samples measured anew and not drawn fail."""
import html
import os
import re

from bench import plot_race
from ramsoak_tools import docs
from ramsoak_tools.project import ROOT


def shown():
    """The SVG files docs/deciders.md shows, as paths."""
    return [os.path.normpath(os.path.join(ROOT, "docs", f)) for f in
            re.findall(r"!\[[^]]*\]\(([^)]+\.svg)\)", docs.page("deciders.md"))]


def missing(ends):
    """The words of the chart the samples' ENDS give that it lacks."""
    script = plot_race.script("chart.svg", {run: "%s.dat" % run
                                            for run in ends}, ends)
    words = re.findall(r'(?:title|label) "([^"]+)"', script)
    with open(plot_race.options([]).out) as f:
        svg = f.read()
    texts = {html.unescape(t) for t in
             re.findall(r">([^<>]+)</(?:tspan|text)>", svg)}
    return [w for w in words if w not in texts]


def test_the_page_shows_the_chart_the_command_writes():
    assert shown() == [os.path.normpath(plot_race.options([]).out)]
    assert "python3 -m bench.plot_race" in docs.page("deciders.md")


def test_every_run_of_the_samples_is_in_the_chart_as_they_give_it():
    samples, ends = plot_race.read()
    assert samples and set(samples) == set(ends)
    # A run's end is its last sample.
    assert {run: points[-1][1] for run, points in samples.items()} == \
        {run: end[1] for run, end in ends.items()}
    assert missing(ends) == []


def test_a_run_measured_anew_and_not_drawn_is_found():
    _, ends = plot_race.read()
    run, (seconds, blocks, what) = next(iter(ends.items()))
    ends[run] = (seconds + 1, blocks, what)
    assert missing(ends) == [plot_race.label(run, ends[run])]
