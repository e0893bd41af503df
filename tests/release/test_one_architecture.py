# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A release of one architecture alone, as release/build's usage offers
it, of one the RPM distributions ship none for: its own files and their
signed sums, with no RPM and no RPM repository, an apt repository of
that architecture, and release/verify proving it, named as what it is."""
import os
import re

from ramsoak_tools import artefacts
from ramsoak_tools.artefacts import IMAGE_KEY
from ramsoak_tools.project import VERSION
from ramsoak_tools.shell import sh
from tests.release.conftest import ONE_ARCHITECTURE, verify
from tests.release.shared import artefacts as listed

ARCH = ONE_ARCHITECTURE["debian"]
FILES = artefacts.names(VERSION, [ONE_ARCHITECTURE])


def test_it_holds_and_sums_that_architectures_files_alone(one_architecture):
    release, said = one_architecture
    assert sorted(listed(release)) == sorted(FILES)
    assert sorted(os.listdir(release)) == sorted(
        FILES + ["SHA256SUMS", "SHA256SUMS.asc", "ramsoak-release-key.asc",
                 "apt"])
    assert sh("sha256sum", "--check", "--strict", "SHA256SUMS",
              cwd=release, check=False).returncode == 0
    assert not os.path.exists(os.path.join(release, IMAGE_KEY))
    assert "no RPM repository, since the RPM distributions ship none of " \
        + ARCH in said


def test_its_sums_are_signed(one_architecture, keys):
    release, _ = one_architecture
    checked = sh("gpg", "--batch", "--homedir", keys.home, "--verify",
                 "SHA256SUMS.asc", "SHA256SUMS", cwd=release, check=False)
    assert checked.returncode == 0, checked.stderr
    assert keys.release in checked.stderr.replace(" ", "")


def test_its_apt_repository_serves_that_architecture_alone(one_architecture):
    release, _ = one_architecture
    stable = os.path.join(release, "apt", "dists", "stable")
    with open(os.path.join(stable, "Release")) as f:
        assert re.search(r"^Architectures: (.*)$", f.read(),
                         re.M).group(1) == ARCH
    assert os.listdir(os.path.join(stable, "main")) == ["binary-" + ARCH]
    assert sorted(os.listdir(stable)) == ["InRelease", "Release",
                                          "Release.gpg", "main"]
    assert os.listdir(os.path.join(release, "apt", "pool", "main")) == [
        artefacts.deb(ONE_ARCHITECTURE)]


def test_verify_names_it_and_proves_it(one_architecture):
    release, _ = one_architecture
    done = verify(release)
    assert done.returncode == 0, done.output
    said = done.stdout.splitlines()
    assert said[0] == "verify: ramsoak %s for %s, %d files:" % (
        VERSION, ARCH, len(FILES))
    assert [line.strip() for line in said[1:1 + len(FILES)]] == FILES
    assert any(line.startswith("verify: the release rebuilt from %s, for "
                               "%s, in " % (artefacts.source(), ARCH))
               for line in said), done.stdout
    assert said[-1] == "verify: every artefact of %s is the same as its " \
        "rebuild" % os.path.realpath(release)
