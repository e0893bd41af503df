# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The clean roots scripts/debian-roots keeps between runs, with
mmdebstrap and the mirror's index played by stand-ins on PATH: a kept
root serves until the mirror publishes another index of its suite, and
then it is made anew and the old one goes."""
import os
import stat

import pytest

from ramsoak_tools.project import DEBIAN_ROOTS
from ramsoak_tools.shell import sh

# Writes the tarball it is asked for, holding etc/made with the index it
# was made from, and counts each time it runs.
MMDEBSTRAP = """#!/bin/sh
echo x >>"$FAKE/straps"
for arg; do
	case "$arg" in *.tar) target="$arg" ;; esac
done
mkdir -p "$FAKE/tree/etc"
cp "$FAKE/index" "$FAKE/tree/etc/made"
tar -C "$FAKE/tree" -cf "$target" .
"""
# The mirror's InRelease, unless the mirror is down.
CURL = """#!/bin/sh
[ -e "$FAKE/down" ] && { echo "curl: (7) Failed to connect" >&2; exit 7; }
cat "$FAKE/index"
"""


@pytest.fixture
def fake(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("mmdebstrap", MMDEBSTRAP), ("curl", CURL)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(stat.S_IRWXU)
    (tmp_path / "index").write_text("Date: Sat, 10 Aug 2024\n")
    env = dict(os.environ, FAKE=str(tmp_path),
               PATH="%s:%s" % (bin_dir, os.environ["PATH"]),
               RAMSOAK_VM_MIRROR="http://mirror.invalid/debian",
               RAMSOAK_DEBIAN_ROOTS_CACHE=str(tmp_path / "cache"))

    def root(name):
        done = sh(DEBIAN_ROOTS, "root", str(tmp_path / name), "bookworm",
                  "curl,gnupg", env=env, check=False)
        made = tmp_path / name / "etc" / "made"
        return done, made.read_text() if made.exists() else None

    def straps():
        path = tmp_path / "straps"
        return len(path.read_text().split()) if path.exists() else 0

    def kept():
        return sorted(p for p in os.listdir(tmp_path / "cache")
                      if p.endswith(".tar"))
    def keep(packages):
        return sh(DEBIAN_ROOTS, "keep", "bookworm", packages, env=env,
                  check=False)
    root.straps, root.kept, root.dir, root.keep = straps, kept, tmp_path, keep
    return root


def test_a_kept_root_serves_until_the_mirror_publishes_another_index(fake):
    first, made = fake("one")
    assert first.returncode == 0, first.stderr
    assert made == "Date: Sat, 10 Aug 2024\n"
    again, made = fake("two")
    assert again.returncode == 0, again.stderr
    assert (fake.straps(), made) == (1, "Date: Sat, 10 Aug 2024\n")
    old = fake.kept()

    (fake.dir / "index").write_text("Date: Sat, 14 Sep 2024\n")
    newer, made = fake("three")
    assert newer.returncode == 0, newer.stderr
    assert (fake.straps(), made) == (2, "Date: Sat, 14 Sep 2024\n")
    assert len(fake.kept()) == 1 and fake.kept() != old


def test_an_unreadable_index_makes_no_root(fake):
    (fake.dir / "down").write_text("")
    done, made = fake("one")
    assert done.returncode != 0
    assert "could not read the index of bookworm" in done.stderr
    assert (fake.straps(), made) == (0, None)


@pytest.mark.parametrize("packages, straps", [
    # The root that `root` unpacks, kept ahead as CI does: no second
    # strap; one of other packages is another root.
    ("curl,gnupg", 1),
    ("curl", 2),
])
def test_a_root_kept_ahead_serves_the_same_root_only(fake, packages, straps):
    kept = fake.keep(packages)
    assert kept.returncode == 0, kept.stderr
    assert fake.straps() == 1
    done, made = fake("one")
    assert done.returncode == 0, done.stderr
    assert (fake.straps(), made) == (straps, "Date: Sat, 10 Aug 2024\n")
