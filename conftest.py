# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The options every suite takes, given once for all of them:

    python3 -m pytest tests/dist --build build --build build-static
    python3 -m pytest tests/release/test_image_signature.py \
        --release build-release/ramsoak-VERSION

the scratch folder each suite works in, and the cgroups that podman
makes for its containers, which go with the session.
"""
import glob
import os
import shutil
import tempfile
import time

import pytest

from ramsoak_tools import cgroups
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


@pytest.fixture(scope="session", autouse=True)
def libpod_cgroups():
    # Without systemd, podman keeps its containers' and monitors' cgroups
    # below libpod_parent in each hierarchy, made on first use and kept.
    # What this run made goes, once its last monitor has left it; what
    # was there before stays.  For every suite, from before its first
    # case: a build's podman, or a document's command, runs containers
    # as well as the image's runtimes.
    def groups():
        found = set()
        for parent in glob.glob(cgroups.ROOT + "/libpod_parent") + \
                glob.glob(cgroups.ROOT + "/*/libpod_parent"):
            found.update(top for top, _, _ in os.walk(parent))
        return found
    before = groups()
    yield
    for _ in range(5):
        made = sorted(groups() - before, key=len, reverse=True)
        for group in made:
            try:
                os.rmdir(group)
            except OSError:
                pass
        if not groups() - before:
            break
        time.sleep(0.2)
