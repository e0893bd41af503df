# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The distribution checks of built trees: the install rules, the
hardening, the Debian package and the RPM, each case reported on its
own, for every build folder given:

    python3 -m pytest tests/dist --build build --build build-static

A build's facts (its processor, emulator, static or not) come from the
build-facts.json that CMake writes into it; a cross build's programs
run through its emulator.  A case a build has no part in, or whose tool
is missing here, skips with the reason.
"""
import json
import os

import pytest

from ramsoak_tools.build import source_tree
from ramsoak_tools.project import architecture
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import CHANGELOG_STATES, need
from ramsoak_tools.waiting import BUILD, CONFIGURE


def pytest_generate_tests(metafunc):
    if "build" in metafunc.fixturenames:
        dirs = metafunc.config.getoption("build") or ["build"]
        metafunc.parametrize("build", dirs, indirect=True, scope="session",
                             ids=os.path.basename)


class built_tree:
    """One build folder and what CMake said of it."""

    def __init__(self, path):
        self.path = os.path.realpath(path)
        with open(os.path.join(self.path, "build-facts.json")) as f:
            facts = json.load(f)
        self.processor = facts["processor"]
        self.emulator = facts["emulator"]
        self.static = facts["static"]
        self.build_type = facts["build_type"]
        self.toolchain = facts["toolchain"]
        self.cross_arch = facts["cross_arch"]
        self.cxx_compiler = facts["cxx_compiler"]
        self.name = os.path.basename(self.path)
        self.arch = architecture(self.processor)

    def program(self, name):
        return os.path.join(self.path, "bin", name)

    def run(self, program, *args):
        """A program of this build's processor, run here: a static one
        needs no target root, so the emulator goes without its -L."""
        emulator = self.emulator[:1] if self.static else self.emulator
        return sh(*emulator, program, *args)

    def deb_arch(self):
        return self.arch["debian"]


@pytest.fixture(scope="session")
def build(request):
    return built_tree(request.param)


@pytest.fixture(scope="session")
def dynamic(build):
    """A dynamic build: the one the Debian package is made from."""
    if build.static:
        pytest.skip("%s: the .deb is made from a dynamic build" % build.name)
    return build


@pytest.fixture(scope="session")
def static(build):
    """A static build: the one the RPM is made from, so that it needs no
    C library of the system's."""
    if not build.static:
        pytest.skip("%s: the RPM is made from a static build" % build.name)
    return build


def cpack(build, generator, suffix):
    """The build's one package of a kind, made anew by cpack."""
    for old in os.listdir(build.path):
        if old.endswith(suffix):
            os.remove(os.path.join(build.path, old))
    sh("cpack", "-G", generator, cwd=build.path)
    found = [f for f in os.listdir(build.path) if f.endswith(suffix)]
    assert len(found) == 1, found
    return os.path.join(build.path, found[0])


@pytest.fixture(scope="session")
def deb(dynamic):
    need("cpack", "dpkg-deb")
    return cpack(dynamic, "DEB", ".deb")


@pytest.fixture(scope="session")
def rpm(static):
    if static.arch["rpm"] == "-":
        pytest.skip("the RPM distributions ship nothing for %s"
                    % static.processor)
    need("cpack", "rpmbuild", "rpm")
    return cpack(static, "RPM", ".rpm")


@pytest.fixture(scope="module", params=CHANGELOG_STATES,
                ids=lambda s: s.name)
def headed(request, build, scratch):
    """A state of CHANGELOG.md, and the build of a copy of the tree in it,
    made as BUILD is (static or not); on this machine's builds alone, as
    a package's changelog is the same on every architecture."""
    if build.emulator or build.toolchain:
        pytest.skip("%s: the changelogs are checked on this machine's "
                    "builds" % build.name)
    state = request.param
    folder = os.path.join(scratch, "%s-%s" % (build.name,
                                              state.name.replace(" ", "-")))
    tree = source_tree(os.path.join(folder, "src"))
    state.make(tree)
    built = os.path.join(folder, "build")
    sh("cmake", "-S", tree, "-B", built, "-DRAMSOAK_BUILD_TESTS=OFF",
       "-DRAMSOAK_STATIC=%s" % ("ON" if build.static else "OFF"),
       "-DCMAKE_BUILD_TYPE=" + build.build_type,
       "-DCMAKE_CXX_COMPILER=" + build.cxx_compiler, timeout=CONFIGURE)
    sh("cmake", "--build", built, "-j", timeout=BUILD)
    return state, built_tree(built)
