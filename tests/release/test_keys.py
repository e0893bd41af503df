# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The trust root: release/build signs with no key the source does not
list in keys/ at the commit it releases, ships the image key it lists,
and keeps the machine's shared container state as it found it."""
import os

import pytest

from ramsoak_tools.artefacts import IMAGE_KEY
from ramsoak_tools.shell import sh
from tests.release.shared import image_key


def pem(text):
    return text[text.index("-----BEGIN "):]


def refused(origin, name, env):
    """release/build in a fresh clone of ORIGIN with ENV, which must
    fail: what it printed."""
    clone = os.path.join(os.path.dirname(origin), name)
    sh("git", "clone", "--quiet", origin, clone)
    done = sh(os.path.join(clone, "release", "build"), check=False,
              env=dict(os.environ, **env))
    assert done.returncode != 0, done.stdout
    assert not os.path.exists(os.path.join(clone, "build-release")), \
        "it refused only after it had begun to build"
    return done.stderr


def test_release_build_refuses_a_signing_key_the_source_does_not_list(
        origin, keys):
    said = refused(origin, "refused-release-key", dict(
        GNUPGHOME=keys.home, RAMSOAK_SIGNING_KEY=keys.other))
    assert keys.other in said
    assert "not in keys/ramsoak-release-key.asc at this commit" in said


def test_release_build_refuses_an_image_key_the_source_does_not_list(
        origin, scratch, keys):
    other = os.path.join(scratch, "other-image-key", "other")
    os.makedirs(os.path.dirname(other))
    sh("openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout",
       "-out", other + ".private")
    sh("openssl", "ec", "-in", other + ".private", "-pubout", "-out",
       other + ".pub")
    said = refused(origin, "refused-image-key", dict(
        GNUPGHOME=keys.home, RAMSOAK_SIGNING_KEY="",
        RAMSOAK_SIGSTORE_KEY=other + ".private"))
    assert "is not the key keys/ramsoak-image.pub holds" in said


def test_a_signed_release_ships_the_listed_image_key_under_its_sums(
        signed, origin):
    with open(os.path.join(signed, IMAGE_KEY)) as f:
        shipped = f.read()
    with open(image_key(origin)[:-len(".private")] + ".pub") as f:
        assert shipped == pem(f.read())
    with open(os.path.join(origin, "keys", IMAGE_KEY)) as f:
        assert shipped == pem(f.read())
    checked = sh("sha256sum", "--check", "--ignore-missing", "SHA256SUMS",
                 cwd=signed)
    assert "%s: OK" % IMAGE_KEY in checked.stdout


@pytest.mark.runtime
def test_a_release_leaves_the_shared_container_state_as_it_found_it(
        verified):
    assert verified.after == verified.before
