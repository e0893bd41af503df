# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the release suite's cases and fixtures share: the release's
name, the Debian suites it is built and installed for, the commit it is
made from, and what a release folder holds."""
import contextlib
import functools
import os

from ramsoak_tools.project import DEBIAN_ROOTS, ROOT, VERSION
from ramsoak_tools.shell import sh as run

NAME = "ramsoak-" + VERSION
# The version a bump test makes, and the date of its heading.
BUMPED = VERSION + ".1"
BUMPED_DATE = "2031-02-03"


def sh(*cmd, check=True, timeout=900, **kw):
    """A command of the release's, which may build for a while."""
    return run(*cmd, check=check, timeout=timeout, **kw)


def debian_suite(which):
    """The suite scripts/debian-roots names: `oldest`, the one the .deb is
    built for, or `modern`."""
    return sh(DEBIAN_ROOTS, which).stdout.strip()


OLDEST = debian_suite("oldest")
MODERN = debian_suite("modern")


@functools.lru_cache(maxsize=None)
def commit():
    """The commit checked out when the suite made its first release:
    every release of the run is made from it, whatever is committed
    meanwhile."""
    return sh("git", "-C", ROOT, "rev-parse", "HEAD").stdout.strip()


@contextlib.contextmanager
def flipped(path, offset=None):
    """The file with one byte changed, in the middle unless OFFSET says
    where, until the block ends."""
    with open(path, "r+b") as f:
        size = f.seek(0, os.SEEK_END)
        at = size // 2 if offset is None else offset
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x01]))
    try:
        yield path
    finally:
        with open(path, "r+b") as f:
            f.seek(at)
            f.write(byte)


def clone_of(release):
    """The clone a release folder was made in."""
    return os.path.dirname(os.path.dirname(release))


def artefacts(release):
    """The files SHA256SUMS lists."""
    with open(os.path.join(release, "SHA256SUMS")) as f:
        return [line.split(None, 1)[1].strip() for line in f]
