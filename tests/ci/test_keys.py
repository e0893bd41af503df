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


def keys_table():
    page = docs.page("install.md")
    return page[page.index("## The keys"):page.index("## Debian")]


def test_the_install_page_gives_every_published_keys_fingerprint():
    table = keys_table()
    for fingerprint in release_fingerprints() + image_fingerprints():
        assert fingerprint in table, fingerprint


def test_the_install_page_says_none_where_no_key_is_published():
    table = keys_table()
    assert ("no release has been signed" in table) == \
        (not release_fingerprints())
    assert ("no image has been signed" in table) == \
        (not image_fingerprints())
