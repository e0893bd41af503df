# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""docs/benchmark.md against what it quotes and what it shows: the
benchmark's output it shows is the run the maintainers' page gives, its
summary of a block's cost is worked out from that run, its commands are
modules of this checkout, and its chart is the file its chart command
writes, drawn by that command as it stands."""
import html
import importlib
import importlib.util
import os
import re
import shlex

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import ROOT

USERS = "benchmark.md"
MAINTAINERS = "maintainers/benchmark.md"
COMMANDS = ["## Run the benchmark", "## Draw the chart"]


def printed(name):
    """The benchmark's output as page NAME shows it: from its header line
    to the end of its last table, blank lines left out."""
    lines = docs.page(name).splitlines()
    start = next(at for at, line in enumerate(lines)
                 if line.startswith("> ramsoak benchmark,"))
    shown = []
    for line in lines[start:]:
        if line.startswith(("> ", "|")):
            shown.append(line)
        elif line.strip():
            break
    return shown


def table(lines, header):
    """The rows of the Markdown table whose header row starts HEADER, by
    their first cell, each a list of its other cells."""
    start = next(at for at, line in enumerate(lines)
                 if line.startswith(header))
    rows = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        rows[cells[0]] = cells[1:]
    return rows


def command(heading):
    """The page's one-line command under HEADING, run from the top of a
    checkout: the module it runs and its arguments."""
    lines = docs.block(USERS, heading)
    assert len(lines) == 1, lines
    argv = shlex.split(lines[0])
    assert argv[:2] == ["python3", "-m"], lines[0]
    return argv[2], argv[3:]


def test_the_page_shows_the_maintainers_run_as_printed():
    shown = printed(USERS)
    assert shown == printed(MAINTAINERS)
    for header in ("| measure |", "| fill of 1 MiB", "| where one block's"):
        assert any(line.startswith(header) for line in shown), header


# The summary's rows, each worked out from the run's figures of one
# program: its pause and measured wall time a block, from the table of
# one block's time, and the median CPU time a block, in µs.
SUMMARY = [
    ("pause after each block", lambda f: "%g ms" % (f["pause"] / 1000)),
    ("wall time a block", lambda f: "%.1f ms" % (f["wall"] / 1000)),
    ("of which work (wall time less the pause)",
     lambda f: "%.1f ms" % ((f["wall"] - f["pause"]) / 1000)),
    ("CPU time a block", lambda f: "%.1f ms" % (f["cpu"] / 1000)),
    ("most memory a second", lambda f: "%g MiB" % (1e6 / f["pause"])),
]


@pytest.mark.parametrize("row, worked_out", SUMMARY,
                         ids=[row for row, _ in SUMMARY])
def test_the_summary_is_worked_out_from_the_maintainers_run(row, worked_out):
    run = docs.page(MAINTAINERS).splitlines()
    parts = table(run, "| where one block's time goes")
    measures = table(run, "| measure |")
    summary = table(docs.page(USERS).splitlines(), "| | `ramsoak` |")
    for column, program in enumerate(("ramsoak", "ramsoak-quiet")):
        cpu = next(cells[0] for measure, cells in measures.items()
                   if measure.startswith("`%s " % program)
                   and "CPU per block" in measure)
        figures = {
            "pause": float(parts["the pause asked for"][column]),
            "wall": float(parts["measured: wall time per block in the run"]
                          [column]),
            "cpu": float(cpu.split()[0]),
        }
        assert summary[row][column] == worked_out(figures), program


@pytest.mark.parametrize("heading", COMMANDS)
def test_the_pages_commands_are_modules_of_the_checkout(heading):
    module, _ = command(heading)
    spec = importlib.util.find_spec(module)
    assert spec is not None, module
    assert os.path.dirname(spec.origin).startswith(ROOT + os.sep), spec.origin


def charts():
    """The SVG files the users' page shows, as paths."""
    return [os.path.normpath(os.path.join(ROOT, "docs", f)) for f in
            re.findall(r"!\[[^]]*\]\(([^)]+\.svg)\)", docs.page(USERS))]


def test_the_chart_command_writes_the_chart_the_page_shows():
    module, args = command("## Draw the chart")
    out = importlib.import_module(module).options(args).out
    assert charts() == [os.path.normpath(out)]
    assert os.path.isfile(out)


def test_the_chart_is_the_one_its_command_draws_now():
    module, _ = command("## Draw the chart")
    plot = importlib.import_module(module)
    script = plot.script("chart.svg", {"ramsoak": "a.dat",
                                       "ramsoak-quiet": "b.dat"})
    words = re.findall(r'(?:title|label) "([^"]+)"', script)
    assert len(words) >= 5
    with open(charts()[0]) as f:
        svg = f.read()
    texts = {html.unescape(t) for t in re.findall(r">([^<>]+)</tspan>", svg)}
    assert [w for w in words if w not in texts] == []
