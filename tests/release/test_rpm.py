# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The signed RPMs and the RPM repository, as a user of an RPM
distribution checks them: rpm -K against the imported release key, and
Debian's dnf with gpgcheck and repo_gpgcheck on the repository served on
127.0.0.1, installing into an empty root: the RPM's programs are static
and need nothing of the system's."""
import glob
import os
import platform
import shutil

import pytest

from ramsoak_tools import artefacts, gnupg
from ramsoak_tools.project import VERSION, architecture
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from tests.release.shared import RPM_ARCHES, flipped

pytestmark = [pytest.mark.root, pytest.mark.server]


def rpms(release):
    return sorted(glob.glob(os.path.join(release, "rpm", "*.rpm")))


@pytest.fixture(scope="module")
def rpmdb(scratch, signed):
    """An rpm database that trusts the release key alone."""
    need("rpm")
    db = os.path.join(scratch, "rpmdb")
    os.makedirs(db)
    sh("rpm", "--dbpath", db, "--import",
       os.path.join(signed, "ramsoak-release-key.asc"))
    return db


def check(db, path):
    done = sh("rpm", "--dbpath", db, "--checksig", path, check=False)
    done.output = done.stdout + done.stderr
    return done


def test_the_repository_holds_every_architecture(signed):
    assert [os.path.basename(p) for p in rpms(signed)] == sorted(
        artefacts.rpm(architecture(a)) for a in RPM_ARCHES)


def test_rpm_checks_the_signature_of_every_package(rpmdb, signed):
    for path in rpms(signed):
        checked = check(rpmdb, path)
        assert checked.returncode == 0, checked.output
        assert checked.output.strip().endswith("digests signatures OK"), \
            checked.output


def test_rpm_refuses_a_package_with_one_changed_byte(rpmdb, signed):
    for path in rpms(signed):
        with flipped(path):
            checked = check(rpmdb, path)
        assert checked.returncode != 0, path


def test_rpm_refuses_a_package_it_has_no_key_for(scratch, signed):
    empty = os.path.join(scratch, "rpmdb-empty")
    os.makedirs(empty, exist_ok=True)
    checked = check(empty, rpms(signed)[0])
    assert checked.returncode != 0
    assert "NOKEY" in checked.output or "NOT OK" in checked.output


class dnf_root:
    """An empty root for Debian's dnf, with the release's repository and
    both of dnf's signature checks on."""

    def __init__(self, path, url):
        self.path = path
        self.conf = path + ".conf"
        os.makedirs(path)
        with open(self.conf, "w") as f:
            f.write("[main]\nreposdir=%s.repos.d\ngpgcheck=1\n"
                    "repo_gpgcheck=1\ninstall_weak_deps=0\n\n"
                    "[ramsoak]\nname=ramsoak\nbaseurl=%s/rpm\n"
                    "gpgkey=%s/ramsoak-release-key.asc\n" % (path, url, url))

    def dnf(self, *args):
        # dnf checks keys and signatures in GnuPG homes it makes, some
        # in temporary folders it removes, whose socket folders gpg
        # would keep in the machine's /run/user/UID/gnupg.
        done = sh(*gnupg.apart(
            "dnf", "--assumeyes", "--config", self.conf, "--installroot",
            self.path, "--releasever", "1", "--forcearch",
            platform.machine(), *args), check=False)
        done.output = done.stdout + done.stderr
        return done


@pytest.fixture(scope="module")
def dnf_in(scratch, served):
    if os.geteuid() != 0:
        pytest.skip("dnf installs into a root as root")
    need("dnf")
    made = []

    def make(name, url):
        root = dnf_root(os.path.join(scratch, "dnf-" + name), url)
        made.append(root)
        return root
    yield make
    for root in made:
        shutil.rmtree(root.path, ignore_errors=True)


def test_dnf_proves_the_repository_metadata_by_its_signature(
        dnf_in, served, keys):
    root = dnf_in("signed", served.url + "/release")
    cached = root.dnf("makecache")
    assert cached.returncode == 0, cached.output
    fingerprint = " ".join(keys.release[i:i + 4] for i in range(0, 40, 4))
    assert "Importing GPG key" in cached.output
    assert fingerprint.replace("  ", " ") in cached.output.replace(
        "  ", " "), cached.output


def test_dnf_refuses_metadata_signed_by_another_key(dnf_in, served, keys):
    forged = os.path.join(served.root, "forged-rpm")
    shutil.copytree(os.path.join(served.root, "release", "rpm"),
                    os.path.join(forged, "rpm"))
    shutil.copy(os.path.join(served.root, "release",
                             "ramsoak-release-key.asc"), forged)
    repomd = os.path.join(forged, "rpm", "repodata", "repomd.xml")
    keys.gpg("--yes", "--local-user", keys.other, "--armor", "--detach-sign",
             "--output", repomd + ".asc", repomd)
    refused = dnf_in("forged", served.url + "/forged-rpm").dnf("makecache")
    assert refused.returncode != 0
    assert "repomd.xml GPG signature verification error" in refused.output, \
        refused.output


def test_dnf_installs_the_signed_package_into_an_empty_root(dnf_in, served):
    root = dnf_in("install", served.url + "/release")
    installed = root.dnf("install", "ramsoak")
    assert installed.returncode == 0, installed.output
    assert sh("rpm", "--root", root.path, "-q", "ramsoak").stdout.strip() == \
        "ramsoak-%s-1.%s" % (VERSION, platform.machine())
    # Its programs are static: they run in a root with no C library.
    assert sh("chroot", root.path, "/usr/bin/ramsoak", "3").stdout == \
        "Allocated 1 MB\nAllocated 2 MB\nAllocated 3 MB\n"
