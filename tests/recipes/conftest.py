# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The recipes of docs/recipes.md, run as written: each test takes its
commands from the document, under the sentence that leads them, and
asserts what the document claims.

    python3 -m pytest tests/recipes [--build build]

The programs come from the build folder's bin/, put first on PATH.  A
recipe that needs what this host lacks (systemd as init, cgroup v2, swap)
skips with the reason; where RAMSOAK_REQUIRE_RECIPES=1 (the VM) nothing
may skip.  Servers listen on loopback alone, and every process, unit
and file a test starts is gone when it ends.
"""
import os

import pytest

from ramsoak_tools import monitoring
from ramsoak_tools.project import ROOT
from tests.recipes.shared import lacking


@pytest.fixture(scope="session")
def env(request):
    """The environment the recipes run in: the build's programs first on
    PATH."""
    builds = request.config.getoption("build") or [os.path.join(ROOT, "build")]
    bin_dir = os.path.join(os.path.realpath(builds[0]), "bin")
    if not os.path.exists(os.path.join(bin_dir, "ramsoak")):
        pytest.fail("no programs in %s: build first" % bin_dir)
    e = dict(os.environ)
    e["PATH"] = bin_dir + os.pathsep + e["PATH"]
    return e


@pytest.fixture(scope="session")
def debian_tools(scratch, env):
    """Debian's packages, unpacked into scratch, on the recipes' PATH."""
    def unpack(*packages):
        for package in packages:
            where = os.path.join(scratch, "debian", package)
            if not os.path.isdir(where):
                try:
                    monitoring.unpack(package, where, env)
                except RuntimeError as e:
                    lacking(str(e))
    return unpack
