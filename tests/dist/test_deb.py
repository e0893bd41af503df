# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The Debian package: its fields and files, lintian-clean, its program
running once unpacked, the same bytes from a second build, and its
changelog saying whether the version is released."""
import datetime
import gzip
import hashlib
import os
import subprocess
import time

import pytest

from ramsoak_tools.build import configure_build
from ramsoak_tools.project import VERSION
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import lintian
from ramsoak_tools.waiting import BUILD, QUERY
from tests.dist.conftest import cpack

FIELDS = ["Package: ramsoak", "Version: " + VERSION, "Maintainer: ",
          "Section: utils", "Description: ", "Depends: libc6"]
FILES = ["./usr/bin/ramsoak", "./usr/bin/ramsoak-quiet",
         "./usr/share/man/man1/ramsoak.1.gz",
         "./usr/share/man/man1/ramsoak-quiet.1.gz",
         "./usr/share/doc/ramsoak/copyright",
         "./usr/share/doc/ramsoak/changelog.gz"]


@pytest.mark.parametrize("field", FIELDS)
def test_the_control_file_has_each_field(deb, field):
    assert "\n %s" % field in "\n" + sh("dpkg-deb", "--info", deb).stdout


def test_the_package_is_for_the_builds_architecture(deb, build):
    assert sh("dpkg-deb", "-f", deb, "Architecture").stdout.strip() == \
        build.deb_arch()


@pytest.mark.parametrize("path", FILES)
def test_the_package_holds_each_file(deb, path):
    listed = [line.split()[-1] for line in
              sh("dpkg-deb", "--contents", deb).stdout.splitlines()]
    assert path in listed


def test_lintian_finds_nothing_not_even_an_info_tag(deb):
    # Each tag is mended or overridden with its reason.
    r = lintian(deb)
    assert r.returncode == 0, r.stdout + r.stderr


def test_the_unpacked_ramsoak_prints_what_ramsoak_2_prints(deb, build,
                                                           scratch):
    root = os.path.join(scratch, build.name + "-deb")
    sh("dpkg-deb", "-x", deb, root)
    r = build.run(os.path.join(root, "usr", "bin", "ramsoak"), "2")
    assert r.stdout == "Allocated 1 MB\nAllocated 2 MB\n"


def test_a_second_build_elsewhere_and_later_gives_the_same_bytes(
        deb, build, scratch):
    time.sleep(2)
    second = os.path.join(scratch, build.name + "-second")
    same = ["-DCMAKE_BUILD_TYPE=" + build.build_type]
    if build.toolchain:
        same += ["--toolchain", build.toolchain,
                 "-DRAMSOAK_ARCH=" + build.cross_arch]
    else:
        same += ["-DCMAKE_CXX_COMPILER=" + build.cxx_compiler]
    configure_build(second, "-DRAMSOAK_BUILD_TESTS=OFF", *same,
                    capture_output=True, timeout=BUILD)
    sh("cpack", "-G", "DEB", cwd=second)

    def digest(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    assert digest(os.path.join(second, os.path.basename(deb))) == digest(deb)


@pytest.fixture(scope="module")
def headed_deb(deb, headed):
    # Where the build given makes a .deb, which skips the others before
    # their copy is built.
    state, built = headed
    return state, cpack(built, "DEB", ".deb")


def test_the_package_of_each_changelog_state_is_lintian_clean(headed_deb):
    r = lintian(headed_deb[1])
    assert r.returncode == 0, r.stdout + r.stderr


def test_the_packages_changelog_says_the_version_and_whether_released(
        headed_deb, tmp_path):
    # As dpkg reads it: Debian's UNRELEASED until the version is.
    state, deb = headed_deb
    payload = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                             stdout=subprocess.PIPE, timeout=QUERY).stdout
    packed = subprocess.run(
        ["tar", "-xO", "./usr/share/doc/ramsoak/changelog.gz"], input=payload,
        check=True, stdout=subprocess.PIPE, timeout=QUERY).stdout
    changelog = tmp_path / "changelog"
    changelog.write_bytes(gzip.decompress(packed))

    def field(name):
        return sh("dpkg-parsechangelog", "-l", str(changelog), "-S",
                  name).stdout.strip()
    midnight = datetime.datetime.fromisoformat(state.date + "T00:00:00+00:00")
    assert (field("Version"), field("Distribution"), field("Timestamp")) == (
        state.version, "unstable" if state.released else "UNRELEASED",
        str(int(midnight.timestamp())))
