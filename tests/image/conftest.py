# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The fixtures of the image's suite.

One suite for every host and runtime: each case runs under podman,
Docker and containerd's ctr wherever that runtime is here, and skips
with the reason where it is not, or where the runtime lacks what the
case needs (@pytest.mark.needs("kube"): the capabilities in runtimes.py).
A case marked cgroup_blind comes out the same whatever the host's cgroup
version and init: for a runtime that RAMSOAK_RUNTIMES_TESTED_ELSEWHERE
names, it is left out.
A runtime or kube play that RAMSOAK_REQUIRE_RUNTIMES names fails
instead of skipping.

Every run has a block limit: an OOM case's is far above its memory limit
but bounded, so that a limit that silently does not apply still ends the
run within bounds.  Whatever a case makes (containers, pods, images
loaded for the run, cgroups) is removed at the end, also when it fails.
"""
import os
import tempfile

import pytest

from ramsoak_tools.testing import loopback_registry
from tests.image.harness import REQUIRED, cgroups
from tests.image.runtimes import RUNTIMES, why_not_anywhere


# The runtimes whose cases a run on another host has already covered
# (.ci/vm names those of the CI host): here only their cases that may
# come out otherwise on this host's cgroup version and init run.
TESTED_ELSEWHERE = os.environ.get("RAMSOAK_RUNTIMES_TESTED_ELSEWHERE",
                                  "").split()


def pytest_collection_modifyitems(config, items):
    def covered(item):
        kind = getattr(item, "callspec", None) and \
            item.callspec.params.get("runtime")
        return kind is not None and kind.name in TESTED_ELSEWHERE and \
            item.get_closest_marker("cgroup_blind") is not None
    dropped = [item for item in items if covered(item)]
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = [item for item in items if not covered(item)]


@pytest.fixture(scope="session", autouse=True)
def in_scratch(scratch):
    """conmon writes a file named oom into its working folder on an OOM
    kill: the suite works in its scratch folder, out of the source
    tree."""
    old = os.getcwd()
    os.chdir(scratch)
    yield
    os.chdir(old)


@pytest.fixture(scope="session", params=RUNTIMES, ids=lambda r: r.name)
def runtime(request, scratch):
    kind = request.param
    reason = why_not_anywhere() or kind.why_not()
    if reason and kind.name in REQUIRED:
        pytest.fail("%s: %s" % (kind.name, reason))
    if reason:
        pytest.skip("%s: %s" % (kind.name, reason))
    rt = kind(scratch)
    print("\n%s %s, cgroup v%d" % (rt.name, rt.version,
                                   2 if cgroups.V2 else 1))
    yield rt
    rt.close()


@pytest.fixture(autouse=True)
def _capabilities(request):
    # Before the case's own fixtures, so that none is made for nothing.
    marker = request.node.get_closest_marker("needs")
    if marker is None:
        return
    rt = request.getfixturevalue("runtime")
    for capability in marker.args:
        if not rt.can(capability):
            pytest.skip("%s %s: no %s" % (rt.name, rt.version, capability))


@pytest.fixture
def started(runtime):
    """Starts the image in the runtime; removes what it started."""
    names = []

    def start(*args, **options):
        name = runtime.start(list(args), **options)
        names.append(name)
        return name
    yield start
    for name in names:
        runtime.remove(name)


@pytest.fixture
def registry(scratch):
    """Debian's registry, serving on a free loopback port from a scratch
    folder, stopped at the end; RAMSOAK_REGISTRY names its program."""
    with loopback_registry(tempfile.mkdtemp(dir=scratch)) as address:
        yield address
