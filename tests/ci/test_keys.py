# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The keys the source publishes in keys/ are the ones the install page
gives the fingerprints of: a key committed without its fingerprint, or a
fingerprint left for a key that is gone, fails here, and so does a page
that still says no release is published once a key is, or a CHANGELOG.md
or a manual page that says a version is released while none is."""
import base64
import hashlib
import os
import re
import subprocess

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import PROGRAMS, ROOT, VERSION, changelog
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import man_footer
from ramsoak_tools.waiting import CONFIGURE, QUERY

KEYS = os.path.join(ROOT, "keys")


def release_fingerprints():
    """Each primary key's: the fpr line that follows its pub line."""
    listed = subprocess.run(
        ["gpg", "--batch", "--with-colons", "--show-keys",
         os.path.join(KEYS, "ramsoak-release-key.asc")],
        capture_output=True, text=True, timeout=QUERY).stdout.splitlines()
    return [listed[i + 1].split(":")[9] for i, line in enumerate(listed)
            if line.startswith("pub:")]


def image_fingerprints():
    with open(os.path.join(KEYS, "ramsoak-image.pub")) as f:
        text = f.read()
    return [hashlib.sha256(base64.b64decode("".join(body.split()))).hexdigest()
            for body in re.findall(r"-----BEGIN PUBLIC KEY-----(.*?)-----END",
                                   text, re.S)]


def key_page():
    """Where users read the fingerprints: the install page's table of
    keys, its words a space apart."""
    page = docs.page("install.md")
    return " ".join(page[page.index("## The keys"):
                         page.index("## Debian")].split())


def test_the_install_page_gives_every_published_keys_fingerprint():
    text = key_page()
    for fingerprint in release_fingerprints() + image_fingerprints():
        assert fingerprint in text, fingerprint


def test_the_install_pages_table_says_none_where_no_release_key_is_published():
    assert ("no release has been signed" in key_page()) == \
        (not release_fingerprints())


@pytest.mark.parametrize("page", ["README.md", "install.md"])
def test_the_docs_say_no_release_is_published_while_no_key_is(page):
    text = " ".join(docs.page(page).split())
    assert ("No release is published yet" in text) == \
        (not release_fingerprints())


def test_the_changelog_heads_no_version_released_while_no_release_key_is():
    # A release is signed with a key keys/ lists, so until the first one
    # is published there is no key and every version is unreleased.
    released = [h.version for h in changelog() if h.released]
    assert (released == []) == (not release_fingerprints()), released


@pytest.fixture(scope="module")
def built_pages(scratch):
    """The manual pages as the checkout's build stamps them."""
    build = os.path.join(scratch, "keys-pages")
    sh("cmake", "-S", ROOT, "-B", build, "-DRAMSOAK_BUILD_TESTS=OFF",
       timeout=CONFIGURE)
    return os.path.join(build, "docs")


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_manual_pages_say_unreleased_while_no_release_key_is(
        built_pages, program):
    heading = next(h for h in changelog() if h.version == VERSION)
    unreleased = not release_fingerprints() or not heading.released
    said = man_footer(os.path.join(built_pages, program + ".1"))
    assert said.startswith("ramsoak %s%s " % (
        VERSION, " (unreleased)" if unreleased else "")), said


def test_the_install_page_says_none_where_no_image_key_is_published():
    assert ("no image has been signed" in key_page()) == \
        (not image_fingerprints())
