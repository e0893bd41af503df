# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The hardening a distribution asks for, as Debian's hardening-check
reads it; a static build as a static PIE; and a packager's own flags
winning over ours where they speak of the same thing."""
import os

import pytest

from ramsoak_tools.project import PROGRAMS, ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import need

WANTED = ["Position Independent Executable: yes",
          "Read-only relocations: yes", "Immediate binding: yes"]
# ramsoak-quiet calls no C library function that has a checked form:
# memset on a block whose size is known only at run time.
FORTIFIED = {"ramsoak": True, "ramsoak-quiet": False}


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("line", WANTED + ["Fortify Source functions: yes"])
def test_each_program_carries_the_hardening(build, program, line):
    need("hardening-check")
    if build.static:
        pytest.skip("hardening-check takes a static PIE for a shared "
                    "library; a static build is held to being one")
    if line.startswith("Fortify") and not FORTIFIED[program]:
        pytest.skip("%s calls no function with a checked form" % program)
    # It fails for what it cannot tell (stack protection in a program
    # that has no arrays); the lines asked for are what counts.
    report = sh("hardening-check", build.program(program),
                check=False).stdout
    assert " %s" % line in report, report


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_static_build_is_a_static_pie(build, program):
    if not build.static:
        pytest.skip("%s is not a static build" % build.name)
    assert "static-pie linked" in sh("file", build.program(program)).stdout


@pytest.fixture(scope="module")
def packagers_flags(tmp_path_factory):
    """The compile and link commands of ramsoak when a packager's
    CXXFLAGS and LDFLAGS speak of what our hardening sets too."""
    probe = str(tmp_path_factory.mktemp("packager"))
    env = {"CXXFLAGS": "-D_FORTIFY_SOURCE=1 -fno-stack-protector",
           "LDFLAGS": "-Wl,-z,lazy"}
    sh("cmake", "-S", ROOT, "-B", probe, "-DRAMSOAK_BUILD_TESTS=OFF",
       env=dict(os.environ, **env))
    where = os.path.join(probe, "ramsoak", "CMakeFiles", "ramsoak.dir")
    with open(os.path.join(where, "flags.make")) as a, \
            open(os.path.join(where, "link.txt")) as b:
        return a.read() + b.read()


@pytest.mark.parametrize("ours", ["-D_FORTIFY_SOURCE=3", "-D_FORTIFY_SOURCE=2",
                                  "-fstack-protector-strong", "-z,now"])
def test_a_packagers_flags_win_over_ours(packagers_flags, ours):
    assert ours not in packagers_flags


def test_the_flags_a_packager_left_open_keep_their_hardening(packagers_flags):
    assert "-fstack-clash-protection" in packagers_flags
