# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The project's facts as its Python reads them: its folder, its
version, the scripts it calls, each architecture's names, and
CHANGELOG.md's headings."""
import collections
import functools
import os
import re
import subprocess

from ramsoak_tools.waiting import QUERY

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))

with open(os.path.join(ROOT, "VERSION")) as f:
    VERSION = f.read().strip()

PROGRAMS = ("ramsoak", "ramsoak-quiet")
# The one-line summary: the first line of packaging/description.
with open(os.path.join(ROOT, "packaging", "description")) as _f:
    SUMMARY = _f.readline().strip()

# The tool for Debian's packages, mirrors and clean roots.
DEBIAN_ROOTS = os.path.join(ROOT, "scripts", "debian-roots")
# skopeo, leaving no cache of its own on the machine.
SKOPEO = (os.path.join(ROOT, "scripts", "private-state"), "skopeo")


def _architectures():
    # The first row names the columns.
    with open(os.path.join(ROOT, "ARCHITECTURES")) as f:
        names, *rows = [line.split() for line in f
                        if line.strip() and not line.startswith("#")]
    return [dict(zip(names, row)) for row in rows]


# Each architecture by its names (ARCHITECTURES): Debian's first.
ARCHITECTURES = _architectures()
# Those the release and the image carry.
RELEASED = [a for a in ARCHITECTURES if a["released"] == "yes"]
# The kernel's name of each (uname -m) to Debian's.
DEBIAN_ARCH = {a["uname"]: a["debian"] for a in ARCHITECTURES}


# This machine's row, or None where ARCHITECTURES has none for it.
NATIVE = next((a for a in ARCHITECTURES if a["uname"] == os.uname().machine),
              None)


def architecture(name):
    """The row of an architecture named any of its ways."""
    for a in ARCHITECTURES:
        if name in (a["debian"], a["uname"], a["rpm"], a["platform"]):
            return a
    raise KeyError("no architecture %r in ARCHITECTURES" % name)


def debian_arch(name):
    """Debian's name of an architecture named any of its ways."""
    return architecture(name)["debian"]


def bump(tree, version, date, released=True):
    """VERSION and CHANGELOG.md of the checkout TREE made to say VERSION,
    released on DATE, or begun on DATE and not released yet, as a
    maintainer bumps them, and nothing else."""
    with open(os.path.join(tree, "VERSION"), "w") as f:
        f.write(version + "\n")
    path = os.path.join(tree, "CHANGELOG.md")
    with open(path) as f:
        text = f.read()
    at = text.index("\n## ") + 1
    heading = date if released else "unreleased, begun " + date
    with open(path, "w") as f:
        f.write(text[:at] + "## %s - %s\n\n- A version bump.\n\n"
                % (version, heading) + text[at:])


def mark_released(tree, date):
    """CHANGELOG.md of the checkout TREE made to say that its VERSION was
    released on DATE, as a maintainer marks it when publishing it: the
    heading's date and state, and nothing else."""
    with open(os.path.join(tree, "VERSION")) as f:
        version = f.read().strip()
    path = os.path.join(tree, "CHANGELOG.md")
    with open(path) as f:
        text = f.read()
    text, found = re.subn(r"^## %s - .*$" % re.escape(version),
                          "## %s - %s" % (version, date), text, count=1,
                          flags=re.M)
    if not found:
        raise ValueError("%s: no heading for %s" % (path, version))
    with open(path, "w") as f:
        f.write(text)


heading = collections.namedtuple("heading", "version date released")


def changelog(tree=ROOT):
    """The headings of CHANGELOG.md of TREE, newest first, as
    cmake/changelog.cmake, the builds' one reader, reads them."""
    read = subprocess.run(
        ["cmake", "-DSOURCE_DIR=" + tree, "-P",
         os.path.join(tree, "cmake", "changelog.cmake")],
        capture_output=True, text=True, timeout=QUERY)
    if read.returncode != 0:
        raise ValueError(read.stderr)
    return [heading(version, date, state == "released")
            for version, date, state in map(str.split,
                                            read.stdout.splitlines())]


@functools.lru_cache(maxsize=None)
def checkout():
    """The checkout's files, as git lists them; where there is no git, as
    in a source tarball, those on disk."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files"],
                            capture_output=True, text=True, timeout=QUERY)
    if listed.returncode == 0:
        return listed.stdout.splitlines()
    return [os.path.relpath(os.path.join(top, f), ROOT)
            for top, _, files in os.walk(ROOT) for f in files]
