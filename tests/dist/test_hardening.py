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


# What an architecture's toolchain lacks of the hardening, and why; each
# case checks that the lack is real before it skips.
NO_STATIC_PIE = {
    arch: "Debian 12's C library for %s has no start file for a static "
    "PIE (rcrt1.o): its static programs load at a fixed address" % arch
    for arch in ("armv7l", "ppc64le", "s390x", "riscv64")}
CONTROL_FLOW = {"x86_64": "-fcf-protection", "i686": "-fcf-protection",
                "aarch64": "-mbranch-protection=standard"}
NO_CONTROL_FLOW = {
    "armv7l": "GCC 12 has no control-flow protection for 32-bit ARM: "
    "branch protection (PAC and BTI) is AArch64's",
    "ppc64le": "GCC 12 has no control-flow protection for POWER",
    "s390x": "GCC 12 has no control-flow protection for IBM Z",
    "riscv64": "GCC 12 has no control-flow protection for RISC-V: its "
    "landing pads and shadow stack (Zicfilp, Zicfiss) came later",
}


def compiles(build, flag, scratch):
    source = os.path.join(scratch, "empty.c")
    with open(source, "w") as f:
        f.write("int f(void) { return 0; }\n")
    return sh(build.cxx_compiler, "-x", "c", flag, "-c", source, "-o",
              os.devnull, check=False).returncode == 0


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_static_build_is_a_static_pie(build, program):
    if not build.static:
        pytest.skip("%s is not a static build" % build.name)
    kind = sh("file", build.program(program)).stdout
    why = NO_STATIC_PIE.get(build.processor)
    if why:
        start = sh(build.cxx_compiler, "-print-file-name=rcrt1.o").stdout
        assert not os.path.isabs(start.strip()), \
            "%s now has %s: drop it from NO_STATIC_PIE" % (
                build.processor, start.strip())
        assert "statically linked" in kind
        pytest.skip(why)
    assert "static-pie linked" in kind


def test_the_programs_carry_their_processors_control_flow_protection(
        build, scratch):
    flag = CONTROL_FLOW.get(build.processor)
    if flag is None:
        why = NO_CONTROL_FLOW[build.processor]
        for other in set(CONTROL_FLOW.values()):
            assert not compiles(build, other, scratch), \
                "%s takes %s now" % (build.cxx_compiler, other)
        pytest.skip(why)
    flags = os.path.join(build.path, "ramsoak", "CMakeFiles", "ramsoak.dir",
                         "flags.make")
    with open(flags) as f:
        assert flag in f.read()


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
