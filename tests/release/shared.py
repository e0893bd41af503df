# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the release suite's cases and fixtures share: the release's
name, the Debian suites it is built and installed for, the commit it is
made from, and what a release folder holds."""
import contextlib
import functools
import http.server
import os
import threading

from ramsoak_tools import docs
from ramsoak_tools.project import DEBIAN_ROOTS, RELEASED, ROOT, VERSION
from ramsoak_tools.shell import sh

NAME = "ramsoak-" + VERSION
# The version a bump test makes, and the date of its heading.
BUMPED = VERSION + ".1"
BUMPED_DATE = "2031-02-03"
# The architectures the release carries, by Debian's and the kernel's
# names, and those it has an RPM for, by the RPM's.
DEBIAN_ARCHES = [a["debian"] for a in RELEASED]
MACHINES = [a["uname"] for a in RELEASED]
RPM_ARCHES = [a["rpm"] for a in RELEASED if a["rpm"] != "-"]


def debian_suite(which):
    """The suite scripts/debian-roots names: `oldest`, the one the .deb is
    built for, `current`, the one releases are made on, or `modern`."""
    return sh(DEBIAN_ROOTS, which).stdout.strip()


OLDEST = debian_suite("oldest")
CURRENT = debian_suite("current")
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


def container_state():
    """What the container tools share on this machine, as lib.sh reads
    it for CI."""
    return sh("bash", "-c", '. scripts/lib.sh && container_state',
              cwd=ROOT).stdout


def image_key(origin):
    """The image key's private half that origin committed the public
    half of."""
    return os.path.join(os.path.dirname(origin), "image-key",
                        "ramsoak-image.private")


# What the install page names for its blocks: a clean root of a suite
# with these packages has all they need.
INSTALL_ROOT = "curl,gnupg,man-db"
# What the README asks to build and test, and man-db.
BUILD_ROOT = "man-db,cmake,g++,clang,make,libgtest-dev"
# The clean roots each module of the suite uses, by its name: the
# debian_roots fixture makes those of the modules collected ahead, side
# by side, while the release is built.
ROOTS_USED = {}


def clean_root(module, suite, packages=BUILD_ROOT, name=""):
    """A clean root of SUITE with PACKAGES that MODULE uses, to give the
    debian_roots fixture; one of another NAME is another root."""
    spec = suite, packages, name
    ROOTS_USED.setdefault(module, []).append(spec)
    return spec


def listed_fingerprint(clone):
    """The fingerprint of the release key keys/ of CLONE lists."""
    listed = sh("gpg", "--batch", "--with-colons", "--show-keys",
                os.path.join(clone, "keys", "ramsoak-release-key.asc"))
    return next(line.split(":")[9] for line in listed.stdout.splitlines()
                if line.startswith("fpr:"))


def install_block(lead, served, fingerprint=None, **names):
    """The block of docs/install.md after the sentence LEAD, as a script,
    for the signed release served: its RELEASE, and the FINGERPRINT
    keys/ lists at the commit released unless another is given."""
    released = os.path.realpath(os.path.join(served.root, "release"))
    return docs.script("install.md", lead, RELEASE=served.url + "/release",
                       FINGERPRINT=fingerprint or
                       listed_fingerprint(clone_of(released)), **names)


class site:
    """An HTTP server on 127.0.0.1 over one folder, in a thread of its
    own."""

    def __init__(self, root):
        self.root = root
        handler = functools.partial(quiet_handler, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                      handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class quiet_handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
