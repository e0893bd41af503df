# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A kept static build remakes its notices when what they are made of
changes, the versions of the C library's and libgcc's packages among it,
upgraded or taken back, and only then: not for a file they do not read."""
import os

from ramsoak_tools.build import source_tree
from ramsoak_tools.shell import sh
from ramsoak_tools.testing import need

# A dpkg-query that reports every package one version on from what is
# installed, as after an upgrade of the toolchain.
UPGRADED = """#!/bin/sh
/usr/bin/dpkg-query "$@" | sed 's/\t/+ramsoak.upgraded\t/'
"""


def test_the_notices_follow_the_packages_versions_and_nothing_else(
        tmp_path):
    need("cmake", "c++", "dpkg-query")
    tree = source_tree(str(tmp_path / "tree"))
    build = str(tmp_path / "build")
    sh("cmake", "-S", tree, "-B", build, "-DRAMSOAK_STATIC=ON",
       "-DRAMSOAK_BUILD_TESTS=OFF")
    upgraded = tmp_path / "upgraded"
    upgraded.mkdir()
    (upgraded / "dpkg-query").write_text(UPGRADED)
    (upgraded / "dpkg-query").chmod(0o755)
    sources = os.path.join(build, "notices", "SOURCES")

    def built(path=os.environ["PATH"]):
        sh("cmake", "--build", build, "--target", "notices",
           env=dict(os.environ, PATH=path))
        with open(sources) as f:
            return os.stat(sources).st_mtime_ns, f.read()

    upgrade = str(upgraded) + os.pathsep + os.environ["PATH"]
    # Each step: the file touched in the tree, if any; whether the
    # packages are upgraded; whether the notices are then remade.
    steps = [
        ("nothing", None, False, False),
        ("CHANGELOG.md, which they do not read", "CHANGELOG.md", False,
         False),
        ("the packages' versions, upgraded", None, True, True),
        ("nothing, after the upgrade", None, True, False),
        ("the packages' versions, taken back", None, False, True),
        ("VERSION, which SOURCES names", "VERSION", False, True),
    ]
    before, text = built()
    for what, touched, upgraded, remade in steps:
        if touched:
            os.utime(os.path.join(tree, touched))
        after, text = built(upgrade if upgraded else os.environ["PATH"])
        assert (after != before) == remade, (what, text)
        # Both parts' packages, at the version dpkg-query gives now.
        linked = [line for line in text.splitlines()
                  if line.startswith("  linked from:")]
        assert len(linked) == 2, text
        assert all(("+ramsoak.upgraded " in line) == upgraded
                   for line in linked), (what, text)
        before = after
