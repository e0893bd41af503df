# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The same commit gives the same release: byte for byte when nothing is
signed, and when it is, the same bytes in every file but the signatures
and what hashes a signed RPM."""
import hashlib
import os
import struct

from ramsoak_tools.artefacts import IMAGE_KEY
from tests.release.shared import NAME

# What only a signed release holds: the signatures, and the public keys,
# the image's too.
SIGNATURES = {"SHA256SUMS.asc", "ramsoak-release-key.asc", IMAGE_KEY,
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


def without_signature(rpm):
    """An RPM past its lead and signature header: its header and payload,
    which a signature does not touch."""
    assert rpm[96:99] == b"\x8e\xad\xe8"
    entries, size = struct.unpack(">II", rpm[104:112])
    end = 96 + 16 + 16 * entries + size
    return rpm[end + -end % 8:]


def test_two_unsigned_releases_of_one_commit_are_the_same_bytes(unsigned):
    (first, log), (second, _) = unsigned
    assert "nothing will be signed" in log
    a, b = tree(first), tree(second)
    assert sorted(a) == sorted(b)
    assert [f for f in a if a[f] != b[f]] == []
    assert not SIGNATURES & set(a)


def test_signing_changes_nothing_but_the_signatures(signed, unsigned):
    a, b = tree(signed), tree(unsigned[0][0])

    def named(files):
        # The RPM metadata's files are named by their hash.
        return sorted(f for f in set(files) - SIGNATURES
                      if not f.startswith("rpm/repodata/"))
    assert named(a) == named(b)
    rpms = {f for f in b if f.endswith(".rpm")}
    for f in rpms:
        assert a[f] != b[f], f
        assert without_signature(a[f]) == without_signature(b[f]), f
    # The sums, the SBOM and the RPM metadata hash the signed RPMs; the
    # sums of everything else are the same.
    hashing = {"SHA256SUMS", NAME + ".cdx.json"} | {
        f for f in b if f.startswith("rpm/repodata/")}
    assert [f for f in b if f not in rpms | hashing and a[f] != b[f]] == []
    assert "rpm/repodata/repomd.xml" in b

    def sums(files):
        return [line for line in files["SHA256SUMS"].decode().splitlines()
                if line.split()[1] not in hashing | rpms | SIGNATURES]
    assert sums(a) == sums(b)
    for f in rpms - {f for f in rpms if "/" in f}:
        digest = hashlib.sha256(a[f]).hexdigest()
        assert "%s  %s" % (digest, f) in a["SHA256SUMS"].decode()
