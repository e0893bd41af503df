# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the pytest suites share beside the fixtures: skipping for what
the host lacks, lintian, a registry on loopback, and the states a
version's heading in CHANGELOG.md is made into."""
import collections
import contextlib
import datetime
import os
import shutil
import tempfile

import pytest

from ramsoak_tools import registry
from ramsoak_tools.project import VERSION, bump, mark_released
from ramsoak_tools.shell import sh


# A state CHANGELOG.md is brought into in a copy of the tree, by what a
# maintainer does (make), and what VERSION and its heading then say.
# The day is today's: rpmlint refuses a changelog of a later day, and no
# heading of the tree's is later.
changelog_state = collections.namedtuple(
    "changelog_state", "name make version date released")
NEXT = VERSION + ".1"
TODAY = datetime.datetime.now(datetime.timezone.utc).date().isoformat()


def _begun_after_a_release(tree):
    mark_released(tree, TODAY)
    bump(tree, NEXT, TODAY, released=False)


CHANGELOG_STATES = [
    # VERSION published: its heading marked released.
    changelog_state("released", lambda tree: mark_released(tree, TODAY),
                    VERSION, TODAY, True),
    # Then the next version begun above it, not released yet.
    changelog_state("begun after a release", _begun_after_a_release,
                    NEXT, TODAY, False),
]


def need(*tools):
    """Skips the case for the first tool not on PATH."""
    for tool in tools:
        if not shutil.which(tool):
            pytest.skip("%s is not installed" % tool)


def man_footer(page):
    """The last line of the manual page PAGE as man shows it, its
    spaces squeezed: "ramsoak VERSION  Month YEAR  RAMSOAK(1)"."""
    need("groff")
    shown = sh("groff", "-man", "-Tascii", "-P-cbou", page).stdout
    return " ".join([line for line in shown.splitlines()
                     if line.strip()][-1].split())


def lacking(reason, required):
    """Skips for what this host lacks, or fails where the environment
    variable REQUIRED is 1: a host that must prove the case."""
    if os.environ.get(required) == "1":
        pytest.fail("required here, but " + reason)
    pytest.skip(reason)


def lintian(deb):
    """lintian's verdict on a .deb, failing on every tag down to info;
    its temporary files go to a folder of its own, removed after."""
    need("lintian")
    with tempfile.TemporaryDirectory(prefix="ramsoak-lintian-") as scratch:
        return sh("lintian", "--fail-on", "error,warning,info", "-I", deb,
                  check=False, env=dict(os.environ, TMPDIR=scratch))


@contextlib.contextmanager
def loopback_registry(folder):
    """Debian's registry, RAMSOAK_REGISTRY's or the one on PATH, serving
    from FOLDER on a free loopback port for as long as the block runs;
    the case skips where there is none."""
    program = os.environ.get("RAMSOAK_REGISTRY") or \
        shutil.which("docker-registry")
    if not program:
        pytest.skip("no docker-registry here (RAMSOAK_REGISTRY)")
    os.makedirs(folder, exist_ok=True)
    with registry.serving(program, folder) as address:
        yield address
