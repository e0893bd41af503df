# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The apt repository, as a Debian user adds it with the install page's
block: in clean roots of the oldest Debian the .deb is for (11), of 12
and of 13, made from the mirror with only what the page names, whose
only source is then the release served on 127.0.0.1 by the page's own
block for a channel of one's own, signed-by the release key."""
import hashlib
import os
import re
import shutil

import pytest

from ramsoak_tools import artefacts
from ramsoak_tools.project import VERSION, architecture
from tests.release.shared import (CURRENT, DEBIAN_ARCHES, INSTALL_ROOT,
                                  MODERN, OLDEST, clean_root, flipped,
                                  install_block)

pytestmark = [pytest.mark.root, pytest.mark.server]

SUITES = [OLDEST, CURRENT, MODERN]
ROOTS = {suite: clean_root(__name__, suite, INSTALL_ROOT) for suite in SUITES}


APT = "On Debian 11 or later and Ubuntu 20.04 or later"


@pytest.fixture(scope="module", params=SUITES)
def root(request, debian_roots, channel):
    """The root after the install page's apt block, run as written, from
    the release as the page's own block serves it."""
    r = debian_roots(ROOTS[request.param])
    r.installed = r.run("sh", "-ec", install_block(APT, channel),
                        cwd="/root")
    yield r
    r.remove_source("ramsoak")


def test_the_install_pages_apt_block_installs_ramsoak(root):
    assert root.installed.returncode == 0, root.installed.output
    assert "W:" not in root.installed.output, root.installed.output
    assert root.installed.stdout.endswith(
        "Allocated 1 MB\nAllocated 2 MB\nAllocated 3 MB\n")
    assert root.run("dpkg-query", "-W", "-f=${Version}",
                    "ramsoak").stdout == VERSION
    assert root.run("man", "-w", "ramsoak").stdout.strip() == \
        "/usr/share/man/man1/ramsoak.1.gz"


def test_apt_refuses_a_package_with_one_changed_byte(root, served):
    root.run("apt-get", "clean")
    deb = os.path.join(served.root, "release", "apt", "pool", "main",
                       artefacts.deb(architecture("amd64")))
    with flipped(deb):
        refused = root.run("apt-get", "install", "--yes", "--reinstall",
                           "ramsoak")
    assert refused.returncode != 0
    assert "Hash Sum mismatch" in refused.output or \
        "unexpected" in refused.output, refused.output


@pytest.fixture(scope="module")
def forged(served, keys):
    """The repository again, its Release signed by another key."""
    apt = os.path.join(served.root, "forged", "apt")
    if not os.path.isdir(apt):
        shutil.copytree(os.path.join(served.root, "release", "apt"), apt)
        dists = os.path.join(apt, "dists", "stable")
        os.remove(os.path.join(dists, "Release.gpg"))
        keys.gpg("--yes", "--local-user", keys.other, "--clearsign",
                 "--output", os.path.join(dists, "InRelease"),
                 os.path.join(dists, "Release"))
    return served.url + "/forged/apt"


def test_apt_refuses_a_release_signed_by_another_key(root, served, forged,
                                                     keys):
    root.add_source("forged", forged, os.path.join(
        served.root, "release", "ramsoak-release-key.asc"))
    try:
        refused = root.run("apt-get", "update")
    finally:
        root.remove_source("forged")
    assert refused.returncode != 0
    # Debian 11's and 12's gpgv name the key by its long id, 13's sqv by
    # its fingerprint.
    assert keys.other[-16:] in refused.output.replace(" ", ""), \
        refused.output
    assert "is not signed" in refused.output, refused.output


def test_the_repository_serves_every_architectures_package(signed):
    # What apt on each architecture reads: the suite's list of
    # architectures, then its Packages, whose entry names a file of the
    # repository by its hash.
    repo = os.path.join(signed, "apt")
    with open(os.path.join(repo, "dists", "stable", "Release")) as f:
        listed = re.search(r"^Architectures: (.*)$", f.read(), re.M).group(1)
    assert sorted(listed.split()) == sorted(DEBIAN_ARCHES)
    for arch in DEBIAN_ARCHES:
        with open(os.path.join(repo, "dists", "stable", "main",
                               "binary-" + arch, "Packages")) as f:
            entry = dict(re.findall(r"^([\w-]+): (.*)$", f.read(), re.M))
        assert (entry["Package"], entry["Architecture"], entry["Version"]) \
            == ("ramsoak", arch, VERSION)
        with open(os.path.join(repo, entry["Filename"]), "rb") as f:
            assert hashlib.sha256(f.read()).hexdigest() == entry["SHA256"]
