# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""container/build as a user runs it on a plain machine: by default for
that machine's architecture alone, which needs no cross compiler."""
import os
import shutil

import pytest

from ramsoak_tools import artefacts, newcomer
from ramsoak_tools.containers import podman_command, podman_shim
from ramsoak_tools.project import RELEASED, ROOT, debian_arch
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import COMMAND, CONTAINER
from tests.image.harness import IMAGE, lines

pytestmark = [pytest.mark.root, pytest.mark.runtime]

NATIVE = debian_arch(os.uname().machine)
BUILD = os.path.join("container", "build")


def working_tree(folder):
    """The files git tracks, as they stand in the working tree, copied to
    FOLDER: a build there leaves the suite's own build-container alone."""
    tracked = sh("git", "-C", ROOT, "ls-files", "-z").stdout.split("\0")
    for name in filter(None, tracked):
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), target, follow_symlinks=False)
    return folder


def without_cross_compilers(bin_dir):
    """A PATH on which every other architecture's compilers are stand-ins
    that fail loudly, as if none were installed."""
    os.makedirs(bin_dir)
    for arch in RELEASED:
        if arch["debian"] == NATIVE:
            continue
        for tool in ("gcc", "g++"):
            stub = os.path.join(bin_dir, "%s-%s" % (arch["triplet"], tool))
            with open(stub, "w") as f:
                f.write("#!/bin/sh\necho \"$0 called\" >&2\nexit 127\n")
            os.chmod(stub, 0o755)
    return bin_dir + os.pathsep + os.environ["PATH"]


def test_the_default_build_makes_and_runs_this_machines_image_alone(scratch):
    # As the README's podman blocks build and run it, in a copy of the
    # tree, with this run's podman storage.
    need("podman", "git")
    tree = working_tree(os.path.join(scratch, "plain-tree"))
    storage = os.path.join(scratch, "plain-podman")
    env = dict(os.environ, RAMSOAK_PODMAN_ROOT=storage,
               PATH=without_cross_compilers(os.path.join(scratch,
                                                         "plain-bin")))
    podman_shim(os.path.join(scratch, "plain-shim"), storage)
    env["PATH"] = os.path.join(scratch, "plain-shim") + os.pathsep + env["PATH"]
    try:
        # The README's podman blocks, in order: the build, then its run.
        script = newcomer.play("README.md", {newcomer.PODMAN}, tree)
        built = sh("bash", "-c", script, env=env, cwd=tree, check=False,
                   timeout=COMMAND)
        output = built.stdout + built.stderr
        assert newcomer.played("README.md", output) is None, \
            newcomer.played("README.md", output) + "\n" + output[-3000:]
        assert "\n" + lines(200) + "== block" in \
            built.stdout.replace("\r", ""), output[-3000:]
        archive = os.path.join(tree, "build-container", artefacts.image())
        platform, = [a["platform"] for a in RELEASED
                     if a["debian"] == NATIVE]
        held = sh(os.path.join(tree, "container", "digests"),
                  archive).stdout.splitlines()
        assert [line.split(":")[0] for line in held] == ["index", platform]
        # As the README runs it: hosts whose hard limits are low need
        # the --ulimit flags.
        ran = sh(*podman_command(storage), "run", "--rm", "--network",
                 "none", "--ulimit", "nofile=1024:1024", "--ulimit",
                 "nproc=1024:1024", IMAGE, "3", timeout=CONTAINER)
        assert ran.stdout == lines(3)
    finally:
        sh(*podman_command(storage), "system", "reset", "--force",
           check=False)


@pytest.mark.parametrize("args", [["sparc"], [NATIVE, "--all"]],
                         ids=["unknown", "all-among-named"])
def test_an_architecture_the_release_lacks_stops_the_build_first(args):
    refused = sh(os.path.join(ROOT, BUILD), *args, check=False)
    assert refused.returncode == 1
    assert "no architecture %s in the release" % args[-1] in refused.stderr
    assert "the static programs" not in refused.stdout
