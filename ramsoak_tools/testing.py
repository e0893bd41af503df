# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the pytest suites share beside the fixtures: skipping for what
the host lacks, lintian, and a registry on loopback."""
import contextlib
import os
import shutil
import tempfile

import pytest

from ramsoak_tools import registry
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
