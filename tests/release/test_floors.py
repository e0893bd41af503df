# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The floor of each artefact, read off the released files, is the one
the install page's "Works on" table gives: the symbol versions the Debian
packages' programs import and their dependency, the static programs'
ABI note, the source's CMake minimum.  A floor that rises, or falls,
without the table saying so fails here."""
import os
import re
import tarfile

import pytest

from release import sbom
from ramsoak_tools import artefacts, docs
from ramsoak_tools.project import RELEASED, ROOT, architecture
from ramsoak_tools.testing import lintian, need
from ramsoak_tools.shell import sh
from tests.release.shared import DEBIAN_ARCHES, MACHINES, RPM_ARCHES


def works_on():
    """The page's "Works on" section."""
    page = docs.page("install.md")
    return page[page.index("### Works on"):page.index("### Tested on")]


def artefact_floors():
    """The first table's floors: each artefact's first cell, and its
    floor."""
    rows = re.findall(r"^\| ([^|]+?) \| ([^|]+?) \| [^|]+ \|$", works_on(),
                      re.M)
    return {name: floor for name, floor in rows[1:]}


def processor_floors():
    """The second table, a row a processor: its Debian and kernel names,
    the .deb's glibc, the static programs' kernel, and whether it has
    an RPM."""
    rows = re.findall(r"^\| (\w+) \| (\w+) \| ([\d.]+) \| ([\d.]+)"
                      r"( \(no RPM\))? \|$", works_on(), re.M)
    return [dict(debian=d, uname=u, glibc=g, linux=k, rpm=not no_rpm)
            for d, u, g, k, no_rpm in rows]


def glibc_floor(arch):
    return next(r["glibc"] for r in processor_floors() if r["debian"] == arch)


def kernel_floor(machine):
    return next(r["linux"] for r in processor_floors()
                if r["uname"] == machine)


def version(text):
    return tuple(int(n) for n in text.split("."))


def written(scratch, name, programs):
    """The programs of an artefact, as files of their own."""
    paths = []
    for path, data in sorted(programs.items()):
        out = os.path.join(scratch, "floors", name, path)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "wb") as f:
            f.write(data)
        paths.append(out)
    assert len(paths) == 2, programs.keys()
    return paths


def test_the_table_has_a_row_for_each_architecture_released():
    assert [(r["debian"], r["uname"], r["rpm"]) for r in processor_floors()] \
        == [(a["debian"], a["uname"], a["rpm"] != "-") for a in RELEASED]


def test_the_sources_cmake_floor_is_the_tables():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        minimum = re.search(r"cmake_minimum_required\(VERSION (\d+\.\d+)",
                            f.read()).group(1)
    assert artefact_floors()["source"].startswith("CMake %s," % minimum)


@pytest.mark.parametrize("arch", DEBIAN_ARCHES)
def test_a_debian_packages_programs_import_at_most_the_glibc_of_its_floor(
        signed, scratch, arch):
    need("objdump")
    deb = os.path.join(signed, artefacts.deb(architecture(arch)))
    imported = [v for program in written(scratch, os.path.basename(deb),
                                         sbom.programs_in_deb(deb))
                for v in re.findall(r"\(GLIBC_([\d.]+)\)",
                                    sh("objdump", "-T", program).stdout)]
    assert max(imported, key=version) == glibc_floor(arch)


@pytest.mark.parametrize("arch", DEBIAN_ARCHES)
def test_a_debian_packages_dependency_is_its_floor(signed, arch):
    deb = os.path.join(signed, artefacts.deb(architecture(arch)))
    assert sh("dpkg-deb", "-f", deb, "Depends").stdout.strip() == \
        "libc6 (>= %s)" % glibc_floor(arch)


def programs_in_tarball(path):
    with tarfile.open(path) as tar:
        return sbom.programs_in_tar(tar)


@pytest.mark.parametrize("arch", DEBIAN_ARCHES)
def test_a_debian_package_built_for_its_floor_is_lintian_clean(signed, arch):
    # Built by the oldest Debian's tools, read by this machine's lintian.
    deb = os.path.join(signed, artefacts.deb(architecture(arch)))
    r = lintian(deb)
    assert r.returncode == 0, r.stdout + r.stderr


STATIC = [("RPM", artefacts.rpm, sbom.programs_in_rpm),
          ("static tarballs, image", artefacts.static_tarball,
           programs_in_tarball)]


@pytest.mark.parametrize("artefact,name,programs", STATIC,
                         ids=[s[0] for s in STATIC])
@pytest.mark.parametrize("arch", MACHINES)
def test_a_static_programs_kernel_floor_is_the_tables(
        signed, scratch, artefact, name, programs, arch):
    if artefact == "RPM" and arch not in RPM_ARCHES:
        pytest.skip("the RPM distributions ship nothing for " + arch)
    need("readelf")
    path = os.path.join(signed, name(architecture(arch)))
    for program in written(scratch, os.path.basename(path), programs(path)):
        note = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.\d+",
                         sh("readelf", "-n", program).stdout)
        assert note, "no ABI note in " + program
        assert kernel_floor(arch) == "%s.%s" % note.groups()
