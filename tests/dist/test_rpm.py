# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The RPM: its files and licence, its one requirement, rpmlint's
verdict, and its program running once unpacked."""
import os
import subprocess

import pytest

from conftest import ROOT, need, sh

FILES = ["/usr/bin/ramsoak", "/usr/bin/ramsoak-quiet",
         "/usr/share/man/man1/ramsoak.1.gz",
         "/usr/share/man/man1/ramsoak-quiet.1.gz",
         "/usr/share/licenses/ramsoak/LICENSE"]
RPM_ARCH = {"x86_64": "x86_64", "aarch64": "aarch64"}


@pytest.mark.parametrize("path", FILES)
def test_the_rpm_holds_each_file(rpm, path):
    assert path in sh("rpm", "-qp", "--list", rpm).stdout.splitlines()


def test_the_rpm_is_for_the_builds_architecture(rpm, build):
    assert sh("rpm", "-qp", "--qf", "%{ARCH}", rpm).stdout == \
        RPM_ARCH[build.processor]


def test_the_licence_is_marked_as_such(rpm):
    flags = sh("rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]",
               rpm).stdout.splitlines()
    assert "l /usr/share/licenses/ramsoak/LICENSE" in flags


def test_the_rpm_requires_the_c_library(rpm):
    requires = sh("rpm", "-qp", "--requires", rpm).stdout.splitlines()
    assert any(r.startswith("libc.so.6") for r in requires), requires


def test_rpmlint_reports_no_error(rpm):
    need("rpmlint")
    r = sh("rpmlint", "-c", os.path.join(ROOT, "cmake", "rpmlint.toml"), rpm,
           check=False)
    assert r.returncode == 0, r.stdout + r.stderr


def test_the_unpacked_ramsoak_prints_what_ramsoak_2_prints(rpm, build,
                                                           scratch):
    need("rpm2cpio", "cpio")
    root = os.path.join(scratch, build.name + "-rpm")
    os.makedirs(root)
    payload = subprocess.run(["rpm2cpio", rpm], check=True,
                             stdout=subprocess.PIPE).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=payload, cwd=root,
                   check=True)
    r = build.run(os.path.join(root, "usr", "bin", "ramsoak"), "2")
    assert r.stdout == "Allocated 1 MB\nAllocated 2 MB\n"
