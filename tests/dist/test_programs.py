# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The built programs: for the build's processor, installed where the
install rules say, and, linked statically, running with nothing else."""
import os

import pytest

from ramsoak_tools.project import PROGRAMS
from ramsoak_tools.shell import sh

MACHINES = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}
INSTALLED = ["bin/ramsoak", "bin/ramsoak-quiet",
             "share/man/man1/ramsoak.1.gz", "share/man/man1/ramsoak-quiet.1.gz",
             "share/doc/ramsoak/LICENSE"]


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_programs_are_for_the_builds_processor(build, program):
    header = sh("readelf", "-h", build.program(program)).stdout
    assert "Machine:                           %s\n" % \
        MACHINES[build.processor] in header


@pytest.fixture(scope="session")
def installed(build, scratch):
    prefix = os.path.join(scratch, build.name + "-prefix")
    sh("cmake", "--install", build.path, "--prefix", prefix)
    return prefix


@pytest.mark.parametrize("path", INSTALLED)
def test_the_install_puts_each_file_in_place(installed, path):
    assert os.path.isfile(os.path.join(installed, path))


def test_a_static_ramsoak_runs_with_no_target_root(build):
    if not build.static:
        pytest.skip("%s is not a static build" % build.name)
    r = build.run(build.program("ramsoak"), "3")
    assert r.stdout == "".join("Allocated %d MB\n" % i for i in (1, 2, 3))
