# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The options every suite takes, given once for all of them:

    python3 -m pytest tests/dist --build build --build build-static
    python3 -m pytest tests/release/test_image_signature.py \
        --release build-release/ramsoak-VERSION

and the scratch folder each suite works in.
"""
import os
import shutil
import tempfile

import pytest

from ramsoak_tools.containers import podman_command
from ramsoak_tools.shell import sh


def pytest_addoption(parser):
    parser.addoption("--build", action="append", default=[],
                     help="a configured and built folder (repeatable): "
                     "tests/dist checks each, tests/recipes runs the "
                     "first's programs (default: build)")
    parser.addoption("--release", help="a release folder that release/build "
                     "made in this tree, whose image to publish")
    parser.addoption("--keep-release", metavar="DIR",
                     help="where tests/release leaves the signed release "
                     "it made, for later steps")


@pytest.fixture(scope="session")
def scratch():
    """A folder of the session's own, removed at its end; a podman
    storage a suite made in it, at podman/, is reset first, since its
    root's files are not all the caller's to remove."""
    work = tempfile.mkdtemp(prefix="ramsoak-tests-")
    yield work
    podman = os.path.join(work, "podman")
    if os.path.isdir(podman):
        sh(*podman_command(podman), "system", "reset", "--force", check=False)
    shutil.rmtree(work, ignore_errors=True)
