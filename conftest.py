# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The options every suite takes, given once for all of them:

    python3 -m pytest tests/dist --build build --build build-static
    python3 -m pytest tests/release/test_image_signature.py \
        --release build-release/ramsoak-VERSION

the scratch folder each suite works in, and the cgroup parent and list
of what a run makes, whose groups go with the session.
"""
import glob
import os
import shutil
import tempfile

import pytest

from ramsoak_tools import cgroups
from ramsoak_tools.containers import podman_command
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import STOP, wait_until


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


def pytest_configure(config):
    # Every suite's containers go under a cgroup parent of the run's own,
    # and what else it makes is listed, so that the checks and the
    # cleanups after it know its own from a neighbour's:
    # keeping_container_state in scripts/lib.sh gives both to the step
    # it runs; a suite run alone makes its own.
    os.environ.setdefault("RAMSOAK_CGROUP_PARENT",
                          "ramsoak_tests_%d" % os.getpid())
    if not os.environ.get("RAMSOAK_OWN_CONTAINERS"):
        fd, path = tempfile.mkstemp(prefix="ramsoak-own-")
        os.close(fd)
        os.environ["RAMSOAK_OWN_CONTAINERS"] = path
        config.own_list_made = path


def pytest_unconfigure(config):
    made = getattr(config, "own_list_made", None)
    if made:
        os.unlink(made)


def own_names():
    """The names that mark what this run made: its cgroup parent and
    what its suites listed (containers' and pods' IDs, a containerd
    namespace), as scripts/lib.sh's own_names gives them."""
    names = {os.environ["RAMSOAK_CGROUP_PARENT"]}
    with open(os.environ["RAMSOAK_OWN_CONTAINERS"]) as f:
        names.update(line.strip() for line in f if line.strip())
    return names


def names_own(part, names):
    """Whether a path's part is one of NAMES, or holds one between - _
    or . (libpod-ID, ID.scope, PARENT.slice), as own_paths reads it."""
    for name in names:
        at = part.find(name)
        end = at + len(name)
        if at >= 0 and (at == 0 or part[at - 1] in "-_.") and \
                (end == len(part) or part[end] in "-_."):
            return True
    return False


def hierarchies():
    """The top of each cgroup hierarchy: the one tree on v2, each
    controller's on v1."""
    if cgroups.V2:
        return [cgroups.ROOT]
    return [top.rstrip("/") for top in glob.glob(cgroups.ROOT + "/*/")]


def own_groups():
    """The groups of the run's own: below its parent, and those named
    for its pods, which podman makes below its default parent (kube play
    takes no parent), four deep."""
    names = own_names()
    found = set()
    for top in hierarchies():
        for group, subs, _ in os.walk(top):
            depth = group[len(top):].count("/")
            if depth >= 4:
                subs[:] = []
            if any(names_own(part, names)
                   for part in group[len(top):].split("/") if part):
                found.add(group)
    return found


# Podman's own default parent, and its monitors' group there, which it
# makes on first use and keeps, whoever used it.
PODMAN_SHARED = ("libpod_parent/conmon", "libpod_parent")


@pytest.fixture(scope="session", autouse=True)
def own_cgroups():
    # Without systemd, podman keeps the parent and its monitors' group
    # (conmon) it made for the run's containers, and a pod's groups
    # below libpod_parent.  What the run made of its own goes at the end,
    # once its last monitor has left it: never a neighbour's group, nor
    # one that was there before.  Of podman's shared default parent, the
    # documents' own `podman run` makes, only what was not there before
    # and that no one uses (rmdir refuses a group that is not empty).
    # For every suite, from before its first case: a build's podman, or
    # a document's command, runs containers as well as the image's
    # runtimes.
    def shared():
        return {os.path.join(top, group) for top in hierarchies()
                for group in PODMAN_SHARED
                if os.path.isdir(os.path.join(top, group))}
    before, shared_before = own_groups(), shared()
    yield

    def removed():
        made = sorted(own_groups() - before, key=len, reverse=True)
        made += sorted(shared() - shared_before, key=len, reverse=True)
        for group in made:
            try:
                os.rmdir(group)
            except OSError:
                pass
        return not made
    # As long as a monitor takes to leave its group once its container
    # has stopped; a group someone still uses is left.
    wait_until(removed, STOP, interval=0.2)


def pytest_terminal_summary(terminalreporter):
    # Some cases hold what the running kernel does, by its version; the
    # summary names it even under -q.
    terminalreporter.write_line("host kernel: %s" % os.uname().release)
