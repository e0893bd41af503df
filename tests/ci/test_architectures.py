# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The packaging page's table of other architectures is ARCHITECTURES as
a user reads it: a row for each architecture but amd64, with the cross
compiler and emulator its row names."""
import re

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import ARCHITECTURES


def table():
    page = docs.page("packaging.md")
    rows = re.findall(r"^\| `(\w+)` \| (.+?) \| `(.+?)` \| `(.+?)` \|",
                      page, re.M)
    return {arch: (processor, compiler, emulator)
            for arch, processor, compiler, emulator in rows}


def test_the_table_has_a_row_for_each_other_architecture():
    assert sorted(table()) == sorted(
        a["debian"] for a in ARCHITECTURES if a["debian"] != "amd64")


@pytest.mark.parametrize("arch", [a for a in ARCHITECTURES
                                  if a["debian"] != "amd64"],
                         ids=lambda a: a["debian"])
def test_each_row_names_its_processor_compiler_and_emulator(arch):
    processor, compiler, emulator = table()[arch["debian"]]
    assert processor.split(",")[0] == arch["uname"]
    assert compiler == "g++-" + arch["triplet"]
    assert emulator == "qemu-%s-static" % arch["qemu"]
