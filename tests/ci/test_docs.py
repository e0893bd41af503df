# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The reader of the documents' commands takes the block of its lead's
own paragraph, or of its heading's own section, and no other: with that
block gone, it fails naming the lead instead of running the next
section's commands."""
import pytest

from ramsoak_tools import docs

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
