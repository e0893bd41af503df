# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The reader of the documents' commands takes the block of its lead's
own paragraph, or of its heading's own section, and no other: with that
block gone, it fails naming the lead instead of running the next
section's commands.  What it fills in is the placeholders' values and
the version, which no page names itself."""
import os
import re

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import ROOT, VERSION

PAGE = """# A page

## First

The lead sentence wraps
across two lines:

    first command
    second command

## Second

Another paragraph, whose block this is:

    third command

## Third

A lead whose block was deleted:

A later paragraph, with a block of its own:

    fourth command

## Empty

Only prose here.

## Last

    fifth command
"""

CASES = [
    ("The lead sentence wraps across two lines", ["first command",
                                                  "second command"]),
    ("## Second", ["third command"]),
    ("A lead whose block was deleted", ValueError),
    ("## Empty", ValueError),
    ("no such sentence", ValueError),
]


@pytest.mark.parametrize("lead, expected", CASES,
                         ids=[lead for lead, _ in CASES])
def test_a_block_is_its_leads_own_or_an_error_names_the_lead(
        monkeypatch, lead, expected):
    monkeypatch.setattr(docs, "page", lambda name: PAGE)
    if expected is ValueError:
        with pytest.raises(ValueError, match=repr(lead)):
            docs.block("page.md", lead)
    else:
        assert docs.block("page.md", lead) == expected


@pytest.mark.parametrize("text, names, expected", [
    ("curl RELEASE/ramsoak-VERSION.tar.gz",
     {"RELEASE": "http://127.0.0.1:1/r"},
     "curl http://127.0.0.1:1/r/ramsoak-%s.tar.gz" % VERSION),
    # A placeholder is a whole word: RELEASE_DIR is not RELEASE's.
    ("ls RELEASE_DIR RELEASE", {"RELEASE": "r"}, "ls RELEASE_DIR r"),
    # A value is put in as it is, backslashes and all.
    ("echo VERSION", {"VERSION": r"9\1.0"}, r"echo 9\1.0"),
])
def test_fill_puts_each_value_and_the_version_in_place(text, names,
                                                       expected):
    assert docs.fill(text, **names) == expected


def test_no_page_or_manifest_names_the_version():
    # So that a bump is VERSION and the CHANGELOG alone: the pages say
    # VERSION, the manifests a tag that does not move with it.
    version = re.compile(r"(?<![\w.])%s(?![\w.])" % re.escape(VERSION))
    named = []
    for top in ("docs", os.path.join("container", "kubernetes")):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            named += [os.path.join(folder, f) for f in files
                      if f.endswith((".md", ".yaml"))]
    named.append(os.path.join(ROOT, "README.md"))
    assert len(named) > 10
    found = []
    for path in named:
        with open(path) as f:
            found += ["%s:%d" % (os.path.relpath(path, ROOT), n)
                      for n, line in enumerate(f, 1) if version.search(line)]
    assert found == []
