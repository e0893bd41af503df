# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the release suite's cases and fixtures share: the release's
name, the Debian suites it is built and installed for, the commit it is
made from, and what a release folder holds."""
import contextlib
import functools
import http.server
import io
import os
import re
import signal
import subprocess
import threading
import urllib.request

from ramsoak_tools import artefacts, docs
from ramsoak_tools.project import DEBIAN_ROOTS, RELEASED, ROOT, VERSION
from ramsoak_tools.net import free_port
from ramsoak_tools.shell import sh
from ramsoak_tools.terminal import terminal
from ramsoak_tools.waiting import ANSWER, COMMAND, SERVER, STOP, wait_until

# The release's folder, and the source tarball's.
NAME = artefacts.folder()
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
    half of: in the newcomer's home, where the install page copies it."""
    return os.path.join(os.path.dirname(origin), "home",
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


def install_block(lead, channel, fingerprint=None, **names):
    """The block of docs/install.md after the sentence LEAD, as a script,
    for the signed release as the page's own block serves it (CHANNEL, a
    page_server): its RELEASE, and the FINGERPRINT keys/ lists at the
    commit released unless another is given."""
    return docs.script("install.md", lead, RELEASE=channel.url,
                       FINGERPRINT=fingerprint or
                       listed_fingerprint(clone_of(channel.path)), **names)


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


class shell:
    """A user's shell, bash as root, in a home of its own: each script
    given runs in it in turn, as a block pasted in, and goes on from what
    the ones before it set (its variables, its folder).  The first
    command that fails ends the shell (-e), and the script it was in
    with it.  Its input is the scripts alone: what they run reads
    nothing from it, but /dev/null."""

    def __init__(self, home, env):
        self.home = home
        os.makedirs(home)
        self.process = subprocess.Popen(
            ["bash", "--noprofile", "--norc", "-e", "-s"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, cwd=home, env=dict(env, HOME=home),
            start_new_session=True)
        self.scripts = io.TextIOWrapper(self.process.stdin)
        self.said = ""
        self.ended = False
        self.count = 0
        self.changed = threading.Condition()
        threading.Thread(target=self.listen, daemon=True).start()

    def listen(self):
        for chunk in iter(lambda: self.process.stdout.read1(65536), b""):
            with self.changed:
                self.said += chunk.decode(errors="replace")
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def run(self, script, timeout=COMMAND):
        """What SCRIPT printed, once it has ended well; else a failure
        with its output."""
        self.count += 1
        done = "== script %d of the suite has ended" % self.count
        start = len(self.said)
        self.scripts.write("{\n%s\n} </dev/null\nprintf '\\n%%s\\n' '%s'\n"
                           % (script.rstrip("\n"), done))
        self.scripts.flush()
        with self.changed:
            self.changed.wait_for(
                lambda: done + "\n" in self.said[start:] or self.ended,
                timeout)
            said = self.said[start:]
        assert done + "\n" in said, "%s:\n%s\n%s" % (
            "the shell ended" if self.ended else
            "still running after %d s" % timeout, script, said)
        return said[:said.index(done)].rstrip("\n")

    def value(self, name):
        """The value of the shell's variable NAME."""
        return self.run('printf "%%s\\n" "$%s"' % name)

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=STOP)
        try:
            self.scripts.close()
        except OSError:
            pass


# A prompt that asks for a passphrase, at the end of what was printed.
PASSPHRASE_PROMPT = re.compile(r"(?i)passphrase[^\n]*:\s*$")


def typed(cmd, passphrase, timeout=COMMAND):
    """CMD run on a terminal of its own, with a user at it who types
    PASSPHRASE at each prompt for one: its exit status and what it
    printed there."""
    run = terminal(cmd, typing=True, session=True)
    answered = 0

    def answer(_):
        nonlocal answered
        if PASSPHRASE_PROMPT.search(run.printed[answered:].decode(
                errors="replace")):
            run.type(passphrase + "\n")
            answered = len(run.printed)
    run.follow(answer, timeout, pause=1)
    return run.status(0), run.printed.decode(errors="replace")


# What the install page says RELEASE is, once it serves a release of
# one's own.
RELEASE_IS = re.compile(r"`RELEASE` is then `([^`]+)`")


class page_server:
    """The release folder RELEASE served by the install page's own block
    LEAD, run as written in CLONE on a free port of 127.0.0.1, at the
    address URL that the page says RELEASE then is; what it prints goes
    to LOG."""

    def __init__(self, lead, clone, release, log):
        self.path = release
        port = str(free_port())
        block = docs.script("install.md", lead, PORT=port)
        said = RELEASE_IS.search(" ".join(docs.page("install.md").split()))
        assert said, "the install page does not say what RELEASE is"
        self.url = docs.fill(said.group(1), PORT=port)
        # Loopback alone, as the page says.
        assert "--bind 127.0.0.1 " in block, block
        assert self.url.startswith("http://127.0.0.1:"), self.url
        self.log = open(log, "w")
        self.process = subprocess.Popen(
            ["sh", "-ec", block], cwd=clone, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        try:
            served = wait_until(lambda: self.answers("/SHA256SUMS"), SERVER)
        except ValueError:
            served = False
        if not served:
            self.close()
            with open(log) as f:
                raise AssertionError("the page's server did not serve %s:\n%s"
                                     % (self.url, f.read()))

    def answers(self, name):
        if self.process.poll() is not None:
            raise ValueError("it has ended")
        try:
            with urllib.request.urlopen(self.url + name,
                                        timeout=ANSWER) as r:
                return r.status == 200
        except OSError:
            return False

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=STOP)
        self.log.close()
