# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the pytest suites share beside the fixtures: skipping for what
the host lacks."""
import os
import shutil
import tempfile

import pytest

from ramsoak_tools.shell import sh


def need(*tools):
    """Skips the case for the first tool not on PATH."""
    for tool in tools:
        if not shutil.which(tool):
            pytest.skip("%s is not installed" % tool)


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
