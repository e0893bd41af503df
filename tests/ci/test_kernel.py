# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The kernel's version as the cases that hold a kernel's behaviour read
it: a release's major and minor numbers, and the row of a table of
versions seen that holds it, the first version in and the past one
out."""
import pytest

from ramsoak_tools import kernel

TABLE = [((7, 3), (7, 4), "7.3's"), ((6, 18), (6, 19), "6.18's")]


@pytest.mark.parametrize("release, behaviour", [
    ("6.18.44-fc-v5939", "6.18's"),
    ("6.18.0", "6.18's"),
    ("7.3.0", "7.3's"),
    ("7.3.12-1-amd64", "7.3's"),
    ("6.19.1", None),
    ("7.4.0", None),
    ("6.1.0-28-amd64", None),
    ("4.18.0-553.el8_10.x86_64", None),
    ("10.3.0", None),
])
def test_a_release_finds_the_row_of_its_version_or_none(release, behaviour):
    assert kernel.seen(TABLE, release) == behaviour


def test_the_version_is_read_as_numbers_not_text():
    assert kernel.version("6.9.2") < kernel.version("6.18.1")
