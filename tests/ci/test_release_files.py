# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the pages say a release holds is what release/build makes, by
ramsoak_tools.artefacts and ARCHITECTURES: the install page's table of
every file, and each list of architectures the install and releasing
pages give, with the RPM's set among them; and the names the scripts
take from the module are its own."""
import re

import pytest

from ramsoak_tools import artefacts, docs
from ramsoak_tools.artefacts import IMAGE_KEY
from ramsoak_tools.project import RELEASED, ROOT
from ramsoak_tools.shell import sh

WITH_RPM = [a for a in RELEASED if artefacts.has_rpm(a)]
WITHOUT_RPM = [a for a in RELEASED if not artefacts.has_rpm(a)]
# What a signed release holds beside the artefacts, in the table's order.
BESIDE = ["SHA256SUMS", "SHA256SUMS.asc", "ramsoak-release-key.asc",
          IMAGE_KEY]


def table_rows():
    """The first cell of each row of the install page's table of what
    every release holds, each file it names in turn, and the rest of
    the row."""
    page = docs.page("install.md")
    table = page[page.index("## What every release holds"):]
    table = table[:table.index("\n\n", table.index("\n|"))]
    rows = [line.split(" | ", 1) for line in table.splitlines()
            if line.startswith("| `")]
    return [(re.findall(r"`([^`]+)`", first), rest) for first, rest in rows]


def test_the_install_pages_table_names_every_file_of_a_release():
    named = [(name, cell[0]) for cell, _ in table_rows() for name in cell]
    made = artefacts.names("VERSION") + BESIDE
    assert len(named) == len(made), [n for n, _ in named]
    for (name, first), file in zip(named, made):
        # `…S` is the first name of its cell with its end made S.
        if name.startswith("…"):
            end = name[1:]
            assert file.endswith(end) and first.startswith(file[:-len(end)]), \
                (name, file)
        else:
            assert name == file


def words(listed):
    """The items of an English list: `a`, `b` and `c`; a, b or c."""
    return [w.strip("`") for w in re.split(r",? (?:and|or) |, ", listed)]


def flat(name):
    return " ".join(docs.page(name).split())


# Each list a page gives: the page, the words before and after it, and
# the architectures it must name, by which of their names.
LISTS = [
    ("install.md", r"named by `uname -m` \(", r"\)", RELEASED, "uname"),
    ("install.md", r"There is no RPM for ", r", which", WITHOUT_RPM, "uname"),
    ("install.md", r"their rebuilds \(", r"\)", WITH_RPM, "rpm"),
    ("install.md", r"the image, for linux/", r" \|", RELEASED, "platform"),
    ("maintainers/releasing.md", r"by its `uname -m` name \(", r"\)",
     RELEASED, "uname"),
    ("maintainers/releasing.md", r"\.rpm`, for ", r" \|", WITH_RPM, "rpm"),
    ("maintainers/releasing.md", r"every architecture's platform \(`linux/",
     r"\)", RELEASED, "platform"),
]


@pytest.mark.parametrize("page,before,after,arches,column", LISTS,
                         ids=["%s: %s" % (x[0], x[1]) for x in LISTS])
def test_each_list_of_architectures_is_architectures(page, before, after,
                                                     arches, column):
    found = re.search(before + "(.+?)" + after, flat(page))
    assert found, (page, before)
    assert words(found.group(1)) == [a[column] for a in arches]


# The scripts that take a release's names from the module, and each
# name's pattern as the module spells it, which none of them may spell
# again.
SCRIPTS = ["release/build", "release/verify", "release/push-image",
           "container/build", ".ci/container", "ramsoak_tools/notices.py"]
PATTERNS = [artefacts.SOURCE, artefacts.STATIC, artefacts.DEB, artefacts.RPM,
            artefacts.IMAGE, artefacts.SBOM, IMAGE_KEY]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_only_the_module_spells_a_name(pattern):
    # The pattern's fixed words, with whatever a script puts for the
    # version and architecture between them.
    regex = ".+".join(re.escape(part) for part in pattern.split("%s"))
    found = sh("git", "grep", "-n", "-E", regex, "--", *SCRIPTS, cwd=ROOT,
               check=False)
    assert found.returncode in (0, 1), found.stderr
    # Comments may name a file for the reader.
    spelled = [line for line in found.stdout.splitlines()
               if not re.match(r"[^:]+:\d+:\s*#", line)]
    assert spelled == []
