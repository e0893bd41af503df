# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The RPM, of the static programs: its files, its licences and the
notices of what the programs hold, that it requires nothing of the
system, rpmlint's verdict, its program running once unpacked, and its
changelog saying whether the version is released."""
import datetime
import os
import subprocess

import pytest

from ramsoak_tools import artefacts, notices
from ramsoak_tools.project import ARCHITECTURES, ROOT, bump
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import need
from ramsoak_tools.waiting import CONFIGURE, QUERY
from tests.dist.conftest import cpack


FILES = ["/usr/bin/ramsoak", "/usr/bin/ramsoak-quiet",
         "/usr/share/man/man1/ramsoak.1.gz",
         "/usr/share/man/man1/ramsoak-quiet.1.gz",
         "/usr/share/licenses/ramsoak/LICENSE"]
RPM_ARCH = {a["uname"]: a["rpm"] for a in ARCHITECTURES}


@pytest.mark.parametrize("path", FILES)
def test_the_rpm_holds_each_file(rpm, path):
    assert path in sh("rpm", "-qp", "--list", rpm).stdout.splitlines()


def test_the_rpm_is_for_the_builds_architecture(rpm, build):
    assert sh("rpm", "-qp", "--qf", "%{ARCH}", rpm).stdout == \
        RPM_ARCH[build.processor]


def test_every_licence_is_marked_as_such(rpm):
    flags = sh("rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]",
               rpm).stdout.splitlines()
    licences = [f for f in flags if "/usr/share/licenses/ramsoak/" in f]
    assert "l /usr/share/licenses/ramsoak/LICENSE" in licences
    assert len(licences) > 1
    assert all(f.startswith("l ") for f in licences), licences


def test_the_rpm_carries_the_notices_of_what_its_programs_hold(
        unpacked_rpm):
    folder = os.path.join(unpacked_rpm, "usr", "share", "licenses", "ramsoak")
    texts = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name)) as f:
            texts[name] = f.read()
    assert notices.problems(texts, notices.spdx_expression(
        [{"license": p[3]} for p in notices.PARTS])) == []


def test_the_rpm_requires_nothing_of_the_system(rpm):
    requires = sh("rpm", "-qp", "--requires", rpm).stdout.splitlines()
    assert [r for r in requires if not r.startswith("rpmlib(")] == []


def rpmlint(rpm):
    need("rpmlint")
    return sh("rpmlint", "-c", os.path.join(ROOT, "packaging", "rpmlint.toml"),
              rpm, check=False)


def test_rpmlint_reports_no_error(rpm):
    r = rpmlint(rpm)
    assert r.returncode == 0, r.stdout + r.stderr


@pytest.fixture(scope="session")
def unpacked_rpm(rpm, build, scratch):
    need("rpm2cpio", "cpio")
    root = os.path.join(scratch, build.name + "-rpm")
    os.makedirs(root)
    payload = subprocess.run(["rpm2cpio", rpm], check=True,
                             stdout=subprocess.PIPE, timeout=QUERY).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=payload, cwd=root,
                   check=True, timeout=QUERY)
    return root


def test_the_unpacked_ramsoak_prints_what_ramsoak_2_prints(unpacked_rpm,
                                                           build):
    r = build.run(os.path.join(unpacked_rpm, "usr", "bin", "ramsoak"), "2")
    assert r.stdout == "Allocated 1 MB\nAllocated 2 MB\n"


def test_a_version_bump_reaches_the_notices_of_a_tree_built_before_it(
        build, scratch):
    # Once, on this machine's static build: the rule is the build's, not
    # the processor's.
    if not build.static or build.emulator:
        pytest.skip("checked once, on this machine's static build")
    need("git", "dpkg-query")
    src, tree = (os.path.join(scratch, "bump-" + name)
                 for name in ("src", "build"))
    sh("git", "clone", "--quiet", ROOT, src)

    def sources():
        sh("cmake", "--build", tree, "--target", "notices", timeout=CONFIGURE)
        with open(os.path.join(tree, "notices", "SOURCES")) as f:
            return f.read()
    sh("cmake", "-S", src, "-B", tree, "-DRAMSOAK_STATIC=ON",
       "-DRAMSOAK_BUILD_TESTS=OFF", timeout=CONFIGURE)
    with open(os.path.join(src, "VERSION")) as f:
        version = f.read().strip()
    assert artefacts.source(version) in sources()
    bumped = version + ".1"
    bump(src, bumped, "2031-02-03")
    assert artefacts.source(bumped) in sources()


@pytest.fixture(scope="module")
def headed_rpm(rpm, headed):
    # Where the build given makes an RPM, which skips the others before
    # their copy is built.
    state, built = headed
    return state, cpack(built, "RPM", ".rpm")


def test_the_rpm_of_each_changelog_state_passes_rpmlint(headed_rpm):
    r = rpmlint(headed_rpm[1])
    assert r.returncode == 0, r.stdout + r.stderr


def test_the_rpms_changelog_says_the_version_and_whether_released(
        headed_rpm):
    # Its newest entry, as rpm -q --changelog shows it: the RPM has no
    # field for the state, so its first item says it.
    state, rpm = headed_rpm
    name, time, text = sh(
        "rpm", "-qp", "--qf",
        "%{CHANGELOGNAME}\\n%{CHANGELOGTIME}\\n%{CHANGELOGTEXT}",
        rpm).stdout.split("\n", 2)
    assert name.endswith(" - %s-1" % state.version), name
    # rpm keeps the day, at noon.
    day = datetime.datetime.fromtimestamp(int(time), datetime.timezone.utc)
    assert day.date().isoformat() == state.date
    assert text.startswith("- Not released yet") == (not state.released), text
