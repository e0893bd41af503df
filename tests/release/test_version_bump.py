# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A version bump is VERSION and a CHANGELOG.md heading, and nothing
else: the release made after it, in the same clone as the release
before, carries the new version, and the heading's month, in every place
a user reads them, and nothing of the release before."""
import gzip
import io
import json
import os
import tarfile

from ramsoak_tools import artefacts
from ramsoak_tools.project import NATIVE, SKOPEO, VERSION
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from tests.release.shared import BUMPED


def test_the_manual_pages_carry_the_new_version_and_its_month(bumped):
    name = artefacts.static_tarball(NATIVE, BUMPED)
    with tarfile.open(os.path.join(bumped, name)) as tar:
        for page in ("ramsoak.1.gz", "ramsoak-quiet.1.gz"):
            member = tar.extractfile("%s/share/man/man1/%s"
                                     % (name[:-len(".tar.gz")], page))
            heading = gzip.decompress(member.read()).decode().splitlines()[2]
            assert heading.endswith('"February 2031" "ramsoak %s" '
                                    '"User Commands"' % BUMPED), heading


def test_the_packages_metadata_carries_the_new_version(bumped):
    need("dpkg-deb", "rpm")
    deb = os.path.join(bumped, artefacts.deb(NATIVE, BUMPED))
    assert sh("dpkg-deb", "--field", deb, "Version").stdout.strip() == BUMPED
    if NATIVE["rpm"] != "-":
        rpm = os.path.join(bumped, artefacts.rpm(NATIVE, BUMPED))
        assert sh("rpm", "-qp", "--queryformat", "%{VERSION}",
                  rpm).stdout == BUMPED


def test_the_sbom_carries_the_new_version(bumped):
    with open(os.path.join(bumped, artefacts.sbom(BUMPED))) as f:
        bom = json.load(f)
    assert bom["metadata"]["component"]["version"] == BUMPED
    ours = [c for c in bom["components"]
            if c["name"].startswith(("ramsoak-", "ramsoak_"))]
    made = set(artefacts.names(BUMPED)) - {artefacts.sbom(BUMPED)}
    assert {c["name"] for c in ours} == {
        n for n in made if artefacts.kind(n, BUMPED)[1] in (None, NATIVE)}
    assert {c["version"] for c in ours} == {BUMPED}


def test_the_images_labels_carry_the_new_version(bumped):
    need("skopeo")
    archive = "oci-archive:" + os.path.join(bumped, artefacts.image(BUMPED))
    machine, _, variant = NATIVE["platform"].partition("/")
    config = json.loads(sh(*SKOPEO, "--override-arch", machine,
                           "--override-variant", variant, "inspect",
                           "--config", archive).stdout)
    labels = config["config"]["Labels"]
    assert labels["org.opencontainers.image.version"] == BUMPED


def sources_in_tar(tar):
    """The text of every SOURCES file in a tar archive."""
    return [tar.extractfile(m).read().decode() for m in tar.getmembers()
            if m.isfile() and os.path.basename(m.name) == "SOURCES"]


def sources_in_image(path):
    """SOURCES in any layer of an OCI archive."""
    found = []
    with tarfile.open(path) as archive:
        for blob in archive.getmembers():
            if not blob.isfile() or not blob.name.startswith("blobs/"):
                continue
            data = archive.extractfile(blob).read()
            try:
                with tarfile.open(fileobj=io.BytesIO(data)) as layer:
                    found += sources_in_tar(layer)
            except tarfile.ReadError:
                pass  # the index, a manifest or a config
    return found


def sources_in_rpm(path):
    need("rpm2cpio", "cpio")
    listed = sh("sh", "-c", 'rpm2cpio "$0" | cpio --quiet -it', path).stdout
    return [sh("sh", "-c", 'rpm2cpio "$0" | cpio --quiet -i --to-stdout "$1"',
               path, name).stdout
            for name in listed.split() if name.endswith("/SOURCES")]


def test_every_source_offer_names_the_new_source_tarball(bumped):
    with tarfile.open(os.path.join(
            bumped, artefacts.static_tarball(NATIVE, BUMPED))) as tar:
        offers = {"the static tarball": sources_in_tar(tar)}
    offers["the image"] = sources_in_image(
        os.path.join(bumped, artefacts.image(BUMPED)))
    if NATIVE["rpm"] != "-":
        offers["the RPM"] = sources_in_rpm(
            os.path.join(bumped, artefacts.rpm(NATIVE, BUMPED)))
    for where, texts in offers.items():
        assert texts, "%s holds no SOURCES" % where
        for text in texts:
            assert artefacts.source(BUMPED) in text, where
            assert artefacts.source(VERSION) not in text, where
