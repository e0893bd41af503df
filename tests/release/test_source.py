# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The source tarball, unpacked alone with no .git and no network,
builds, runs and passes its tests with the README's commands, in clean
roots of the oldest Debian whose toolchain the README names
(11: CMake 3.18, g++ 10 and clang 11, GoogleTest 1.10), with each
compiler, and of the newest (13)."""
import os
import re
import shutil
import tarfile

import pytest

from ramsoak_tools import artefacts
from ramsoak_tools.waiting import CLEAN_ROOT
from tests.release.shared import MODERN, NAME, OLDEST, clean_root

# The sentences in the README that come before its commands: the run,
# the tests, and the tests for a CMake before 3.20.
COMMANDS = ("build and run `ramsoak` on a bounded example",
            "Build and run the whole test suite",
            "CMake before 3.20")
# Where, and with which compiler (g++ unless named): the floor with each,
# and the newest.  CI builds here from the clone with g++ and clang.
HOSTS = [OLDEST, OLDEST + "/clang++", MODERN]
ROOTS = {where: clean_root(__name__, where) for where in (OLDEST, MODERN)}


def readme_commands(readme):
    """Each command: the first indented line after its sentence."""
    found = []
    for lead in COMMANDS:
        at = readme.index(lead)
        found.append(re.search(r"^    (\S.*)$", readme[at:], re.M).group(1))
    return found


@pytest.fixture(params=HOSTS)
def host(request, debian_roots):
    where, _, compiler = request.param.partition("/")
    r = debian_roots(ROOTS[where])
    yield r, compiler
    shutil.rmtree(os.path.join(r.path, "src"), ignore_errors=True)


def test_the_source_tarball_builds_runs_and_passes_its_tests_offline(
        signed, host):
    host, compiler = host
    with tarfile.open(os.path.join(signed, artefacts.source())) as tar:
        tar.extractall(os.path.join(host.path, "src"))
    source = "/src/" + NAME
    assert not os.path.exists(host.path + source + "/.git")
    with open(host.path + source + "/README.md") as f:
        run, test, test_before_3_20 = readme_commands(f.read())
    version = re.search(r"cmake version (\d+)\.(\d+)",
                        host.run("cmake", "--version").stdout)
    if tuple(map(int, version.groups())) < (3, 20):
        test = test_before_3_20
    done = {}
    for name, command in (("run", run), ("test", test)):
        if compiler:
            command = "export CXX=%s && %s" % (compiler, command)
        done[name] = host.run("bash", "-c", command, cwd=source,
                              timeout=CLEAN_ROOT, offline=True)
        assert done[name].returncode == 0, \
            done[name].stdout[-4000:] + done[name].stderr[-4000:]
    assert done["run"].stdout.endswith("Allocated 100 MB\n")
    assert re.search(r"100% tests passed, 0 tests failed out of \d+",
                     done["test"].stdout)
