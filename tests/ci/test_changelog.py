# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""CHANGELOG.md's headings as a build reads them, in a tree without .git
as a source tarball unpacks: the manual pages' footer says the version,
whether it is released and the heading's month; every time such a tree
builds with is the heading's date, released or not; release/build calls
a release of an unreleased version a rehearsal; and a heading of
neither form stops the build, naming it."""
import calendar
import datetime
import os

import pytest

from ramsoak_tools.build import source_tree
from ramsoak_tools.project import PROGRAMS
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import CHANGELOG_STATES, man_footer
from ramsoak_tools.waiting import CONFIGURE


def configure(tree, build):
    return sh("cmake", "-S", tree, "-B", build, "-DRAMSOAK_BUILD_TESTS=OFF",
              check=False, timeout=CONFIGURE)


@pytest.fixture(scope="module", params=CHANGELOG_STATES,
                ids=lambda s: s.name)
def headed(request, scratch):
    """A copy of the tree in one state of CHANGELOG.md, configured."""
    state = request.param
    tree = source_tree(os.path.join(scratch, "headed", state.name, "src"))
    state.make(tree)
    build = os.path.join(tree, "..", "build")
    done = configure(tree, build)
    assert done.returncode == 0, done.stderr
    return state, tree, build


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_manual_pages_footer_says_the_version_its_state_and_month(
        headed, program):
    state, _, build = headed
    when = datetime.date.fromisoformat(state.date)
    words = "ramsoak %s%s %s %d %s(1)" % (
        state.version, "" if state.released else " (unreleased)",
        calendar.month_name[when.month], when.year, program.upper())
    assert man_footer(os.path.join(build, "docs", program + ".1")) == words


def test_a_tree_without_a_commit_takes_its_headings_date_for_every_time(
        headed):
    state, tree, _ = headed
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    printed = sh("cmake", "-DSOURCE_DIR=" + tree, "-P",
                 os.path.join(tree, "cmake", "source_date_epoch.cmake"),
                 env=env).stdout
    midnight = datetime.datetime.fromisoformat(state.date + "T00:00:00+00:00")
    assert int(printed) == int(midnight.timestamp())


def test_release_build_calls_a_release_of_an_unreleased_version_a_rehearsal(
        headed):
    # Its test of the heading, as it makes it of the unpacked source.
    state, tree, _ = headed
    done = sh("bash", "-c", '. "$0/scripts/lib.sh" && version_released "$0"',
              tree, check=False)
    assert done.returncode == (0 if state.released else 1), done.stderr


@pytest.mark.parametrize("heading", [
    "## 1.0.0 - unreleased",
    "## 1.0.0 - 2026-12-21 (unreleased)",
    "## 1.0.0 - Unreleased, begun 2026-12-21",
    "## 1.0.0 - 21-12-2026",
])
def test_a_heading_of_neither_form_stops_the_build_naming_it(
        heading, tmp_path):
    # Below the newest, so that no reader may pass it by.
    tree = source_tree(str(tmp_path / "src"))
    path = os.path.join(tree, "CHANGELOG.md")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text + "\n" + heading + "\n\n- An older entry.\n")
    done = configure(tree, str(tmp_path / "build"))
    assert done.returncode != 0
    assert '"%s"' % heading in " ".join(done.stderr.split())
