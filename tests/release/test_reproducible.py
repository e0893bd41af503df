# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Anyone can prove a release is what its source makes: release/verify
rebuilds it from its own source tarball and finds the same bytes in
every file but the signatures, and names each artefact that is not so."""
import os
import shutil

import pytest

from ramsoak_tools import rpmfile
from ramsoak_tools.artefacts import IMAGE_KEY, deb, image, rpm, sbom, source
from ramsoak_tools.project import architecture
from tests.release.conftest import verify
from ramsoak_tools.shell import sh
from tests.release.shared import artefacts, flipped

# What only a signed release holds: the signatures, and the release key.
SIGNATURES = {"SHA256SUMS.asc", "ramsoak-release-key.asc",
              "apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg",
              "rpm/repodata/repomd.xml.asc"}


def tree(release):
    files = {}
    for dirpath, _, names in os.walk(release):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, release)] = f.read()
    return files


def test_the_rebuild_is_the_signed_release_but_its_signatures(verified):
    assert "every artefact of" in verified.done.stdout
    a, b = tree(verified.release), tree(verified.rebuilt)
    assert sorted(set(a) - SIGNATURES) == sorted(b)
    assert [f for f in b if a[f] != b[f]] == []
    # The RPMs and the image key were taken, the rest made again.
    assert IMAGE_KEY in b and any(f.endswith(".rpm") for f in b)


def test_an_rpm_is_the_same_package_whatever_signs_it(verified, scratch):
    rpm = next(f for f in artefacts(verified.release) if f.endswith(".rpm"))
    copy = os.path.join(scratch, "resigned-" + rpm)
    shutil.copy(os.path.join(verified.release, rpm), copy)
    # A byte of the signature header's data, then one of the payload.
    with flipped(copy, offset=96 + 16 + 20):
        assert rpmfile.same(copy, os.path.join(verified.release, rpm))
    with flipped(copy):
        assert not rpmfile.same(copy, os.path.join(verified.release, rpm))


def copied(release, where):
    """A copy of RELEASE's artefacts and sums, for a forgery."""
    os.makedirs(where)
    for name in artefacts(release) + ["SHA256SUMS"]:
        shutil.copy(os.path.join(release, name), where)
    return where


# One artefact of each kind.
AMD64 = architecture("amd64")
KINDS = (source(), deb(AMD64), rpm(AMD64), image(), sbom())


@pytest.fixture(params=KINDS)
def artefact(request, verified):
    assert request.param in artefacts(verified.release)
    return request.param


def test_an_artefact_unlike_its_sum_is_named_before_anything_is_built(
        artefact, verified):
    with flipped(os.path.join(verified.release, artefact)):
        done = verify(verified.release)
    assert done.returncode == 1, done.output
    assert "%s: FAILED" % artefact in done.stderr
    assert "rebuilt" not in done.stdout


def test_an_artefact_its_source_does_not_make_is_named(
        artefact, verified, scratch):
    forged = copied(verified.release, os.path.join(scratch, "forged-" +
                                                   artefact))
    with flipped(os.path.join(forged, artefact)):
        # The forger's own sums, which hash what was changed.
        sh("sh", "-c", "sha256sum %s >SHA256SUMS" %
           " ".join(artefacts(verified.release)), cwd=forged)
        done = verify(forged, "--rebuilt", verified.kept)
    assert done.returncode == 1, done.output
    assert "verify: %s differs from its rebuild" % artefact in done.stderr
    assert done.stderr.rstrip().endswith(
        "what its source does not make: " + artefact)
