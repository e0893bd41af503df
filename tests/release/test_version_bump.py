# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A version bump is VERSION and a CHANGELOG.md heading, and nothing
else: the release made after it carries the new version, and the
heading's month, in every place a user reads them."""
import gzip
import json
import os
import tarfile

from ramsoak_tools.project import RELEASED, SKOPEO
from ramsoak_tools.testing import need
from tests.release.shared import BUMPED, DEBIAN_ARCHES, RPM_ARCHES, sh

NAME = "ramsoak-" + BUMPED


def test_the_manual_pages_carry_the_new_version_and_its_month(bumped):
    with tarfile.open(os.path.join(
            bumped, NAME + "-linux-x86_64.tar.gz")) as tar:
        for page in ("ramsoak.1.gz", "ramsoak-quiet.1.gz"):
            member = tar.extractfile("%s-linux-x86_64/share/man/man1/%s"
                                     % (NAME, page))
            heading = gzip.decompress(member.read()).decode().splitlines()[2]
            assert heading.endswith('"February 2031" "ramsoak %s" '
                                    '"User Commands"' % BUMPED), heading


def test_the_packages_metadata_carries_the_new_version(bumped):
    need("dpkg-deb", "rpm")
    for arch in DEBIAN_ARCHES:
        deb = os.path.join(bumped, "ramsoak_%s_%s.deb" % (BUMPED, arch))
        assert sh("dpkg-deb", "--field", deb,
                  "Version").stdout.strip() == BUMPED
    for arch in RPM_ARCHES:
        rpm = os.path.join(bumped, "%s-1.%s.rpm" % (NAME, arch))
        assert sh("rpm", "-qp", "--queryformat", "%{VERSION}",
                  rpm).stdout == BUMPED


def test_the_sbom_carries_the_new_version(bumped):
    with open(os.path.join(bumped, NAME + ".cdx.json")) as f:
        bom = json.load(f)
    assert bom["metadata"]["component"]["version"] == BUMPED
    ours = [c for c in bom["components"]
            if c["name"].startswith(("ramsoak-", "ramsoak_"))]
    assert len(ours) >= 8
    assert {c["version"] for c in ours} == {BUMPED}


def test_the_images_labels_carry_the_new_version(bumped):
    need("skopeo")
    archive = "oci-archive:" + os.path.join(bumped, NAME + ".oci.tar")
    for arch in RELEASED:
        machine, _, variant = arch["platform"].partition("/")
        config = json.loads(sh(*SKOPEO, "--override-arch", machine,
                               "--override-variant", variant, "inspect",
                               "--config", archive).stdout)
        labels = config["config"]["Labels"]
        assert labels["org.opencontainers.image.version"] == BUMPED, arch
