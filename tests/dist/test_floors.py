# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The floor of each artefact, read off the built files, is the one the
README's "Works on" table gives: a floor that rises, or falls, without
the table saying so fails here."""
import os
import re

import pytest

from conftest import ROOT, need, sh

PROGRAMS = ("ramsoak", "ramsoak-quiet")


def works_on():
    """The table's floors: each artefact's first cell, and its floor."""
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    table = readme[readme.index("### Works on"):]
    rows = re.findall(r"^\| ([^|]+?) \| ([^|]+?) \| [^|]+ \|$", table, re.M)
    return {name: floor for name, floor in rows[1:]}


def version(text):
    return tuple(int(n) for n in text.split("."))


def glibc_floor(name):
    found = re.fullmatch(r"glibc (\d+\.\d+)", works_on()[name])
    assert found, works_on()[name]
    return found.group(1)


def imported_glibc(program):
    """The highest glibc symbol version a program imports."""
    versions = re.findall(r"\(GLIBC_([\d.]+)\)",
                          sh("objdump", "-T", program).stdout)
    return max(versions, key=version)


def test_the_sources_cmake_floor_is_the_tables():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        minimum = re.search(r"cmake_minimum_required\(VERSION (\d+\.\d+)",
                            f.read()).group(1)
    assert works_on()["source"].startswith("CMake %s," % minimum)


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_dynamic_programs_glibc_floor_is_the_debian_packages(dynamic,
                                                              program):
    need("objdump")
    imported = imported_glibc(dynamic.program(program))
    assert imported == glibc_floor("`.deb`")


def test_the_debian_packages_dependency_is_its_floor(deb):
    depends = sh("dpkg-deb", "-f", deb, "Depends").stdout.strip()
    assert depends == "libc6 (>= %s)" % glibc_floor("`.deb`")


def kernel_floors(name):
    """Each processor's Linux floor in a row: "Linux 3.2 on x86_64, ..."."""
    return dict((arch, floor) for floor, arch in re.findall(
        r"(\d+\.\d+) on (\w+)", works_on()[name]))


@pytest.mark.parametrize("artefact", ["RPM", "static tarballs, image"])
@pytest.mark.parametrize("program", PROGRAMS)
def test_a_static_programs_kernel_floor_is_the_tables(static, program,
                                                      artefact):
    need("readelf")
    note = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.\d+",
                     sh("readelf", "-n", static.program(program)).stdout)
    assert note, "no ABI note in " + program
    assert kernel_floors(artefact)[static.processor] == \
        "%s.%s" % note.groups()
