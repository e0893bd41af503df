# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The keys the source publishes in keys/ are the ones the install page
gives the fingerprints of: a key committed without its fingerprint, or a
fingerprint left for a key that is gone, fails here."""
import base64
import hashlib
import os
import re
import subprocess

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import ROOT

KEYS = os.path.join(ROOT, "keys")


def release_fingerprints():
    """Each primary key's: the fpr line that follows its pub line."""
    listed = subprocess.run(
        ["gpg", "--batch", "--with-colons", "--show-keys",
         os.path.join(KEYS, "ramsoak-release-key.asc")],
        capture_output=True, text=True).stdout.splitlines()
    return [listed[i + 1].split(":")[9] for i, line in enumerate(listed)
            if line.startswith("pub:")]


def image_fingerprints():
    with open(os.path.join(KEYS, "ramsoak-image.pub")) as f:
        text = f.read()
    return [hashlib.sha256(base64.b64decode("".join(body.split()))).hexdigest()
            for body in re.findall(r"-----BEGIN PUBLIC KEY-----(.*?)-----END",
                                   text, re.S)]


def key_pages():
    """Where users read the fingerprints: the install page's table of
    keys, and the README's Install section, their words a space apart."""
    page = docs.page("install.md")
    readme = docs.page("README.md")
    found = {"install.md": page[page.index("## The keys"):
                                page.index("## Debian")],
             "README.md": readme[readme.index("## Installing a release"):
                                 readme.index("## Running")]}
    return {name: " ".join(text.split()) for name, text in found.items()}


@pytest.mark.parametrize("name", ["install.md", "README.md"])
def test_the_docs_give_every_published_keys_fingerprint(name):
    text = key_pages()[name]
    for fingerprint in release_fingerprints() + image_fingerprints():
        assert fingerprint in text, fingerprint


@pytest.mark.parametrize("name", ["install.md", "README.md"])
def test_the_docs_say_none_where_no_release_key_is_published(name):
    text = key_pages()[name]
    assert ("no release has been signed" in text) == \
        (not release_fingerprints())


def test_the_install_page_says_none_where_no_image_key_is_published():
    assert ("no image has been signed" in key_pages()["install.md"]) == \
        (not image_fingerprints())
