# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The list of CI's steps is the one place they are written: .ci/run has
a function for each and no other, each step needs only steps before it,
the steps that use the container tools' machine-wide state share a lane,
and docs/maintainers/checks.md's table is the list as .ci/run prints it."""
import os
import re

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh

RUN = os.path.join(ROOT, ".ci", "run")


def steps():
    with open(os.path.join(ROOT, ".ci", "steps")) as f:
        rows = [line.split("|") for line in f
                if line.strip() and not line.startswith("#")]
    return [[cell.strip() for cell in row] for row in rows]


def test_every_step_has_its_function_and_no_function_is_left_over():
    with open(RUN) as f:
        functions = re.findall(r"(?m)^step_(\w+)\(\)", f.read())
    assert functions == [row[0] for row in steps()]


def test_each_step_needs_only_steps_before_it():
    seen = set()
    for name, _, needs, makes, _ in steps():
        for need in needs.split():
            assert need == "-" or need in seen, (name, need)
        seen.add(name)


def test_the_steps_that_keep_the_container_state_share_a_lane():
    # Each makes /run/containers and /run/runc where they are missing and
    # removes them after, and compares the state before and after: two at
    # once would see each other's.
    with open(RUN) as f:
        bodies = dict(re.findall(r"(?ms)^step_(\w+)\(\) \{\n(.*?)^\}", f.read()))
    lanes = {lane for name, lane, *_ in steps()
             if "keeping_container_state" in bodies[name]}
    assert len(lanes) == 1, lanes


def test_the_checks_page_gives_the_steps_as_listed():
    table = sh("bash", RUN, "--table").stdout
    with open(os.path.join(ROOT, "docs", "maintainers", "checks.md")) as f:
        page = f.read()
    assert table in page, "docs/maintainers/checks.md: paste the output of .ci/run --table"


def test_an_unknown_step_is_refused_with_the_list():
    done = sh("bash", RUN, "no-such-step", check=False)
    assert done.returncode == 1
    assert "no step no-such-step; the steps: tools build" in done.stderr
