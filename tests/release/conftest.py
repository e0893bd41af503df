# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The release, made from a clone of the commit checked out as the
install page's "Your own channel" says, its blocks run as written in one
newcomer's shell: a throwaway release key made in a GNUPGHOME of its
own, a commit identity, the key listed and committed, an image key made
on a machine with skopeo 1.10 or later (a clean root of the newest
Debian) and listed, every artefact built and signed, then served on
127.0.0.1 by the page's own server; and proven as its users get it:
verified, installed into clean roots.

    python3 -m pytest tests/release
    python3 -m pytest tests/release/test_image_signature.py \
        --release build-release/ramsoak-VERSION

The second form takes the image of a release made before, in this tree,
as it is: for a host that can sign and verify but not build.
Everything lives in one scratch folder, removed at the end, with the
keys, the builds, podman's storage and the HTTP server.
"""
import concurrent.futures
import os
import re
import shlex
import shutil

import pytest

from ramsoak_tools import artefacts, docs, gnupg
from ramsoak_tools.project import DEBIAN_ROOTS, NATIVE, RELEASED, ROOT, bump
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import CLEAN_ROOT, COMMAND
from tests.release.shared import (BUMPED, BUMPED_DATE, MODERN, NAME,
                                  ROOTS_USED, clone_of, commit,
                                  container_state, image_key, page_server,
                                  shell, site, typed)


# The install page's blocks for a channel of one's own, by their lead
# sentences, in the order a newcomer runs them.
GNUPGHOME_BLOCK = "Make a GNUPGHOME of its own for the release key"
KEY_BLOCK = "Make the key there, then print its fingerprint"
IDENTITY_BLOCK = "Give the clone a commit identity"
LIST_BLOCK = "Then list the key in"
IMAGE_KEY_BLOCK = "On a machine with skopeo 1.10 or later, make the pair"
LIST_IMAGE_KEY_BLOCK = "then list the public half in"
BUILD_BLOCK = "Build every artefact, signed"
SERVE_BLOCK = "Serve that folder as it is on this machine's loopback"
# Who the newcomer is, for the page's NAME and EMAIL.
NEWCOMER = {"NAME": "ramsoak release test",
            "EMAIL": "release@ramsoak.invalid"}
# What the newcomer types at each prompt for a passphrase: the
# throwaway keys' own.
PASSPHRASE = "a throwaway passphrase of the suite, 7"
# The machine with skopeo 1.10 or later that the page makes the image
# key on: a clean root of the newest Debian.
IMAGE_KEY_ROOT = (MODERN, "skopeo", "image key")

# The pinentry that gpg-agent asks for the release key's passphrase, in
# the newcomer's terminal's place: it answers every question yes, with
# the passphrase where one is asked for.
PINENTRY = """#!/bin/sh
echo OK
while read -r command rest; do
    case "$command" in
    GETPIN) printf 'D %%s\\nOK\\n' '%s' ;;
    BYE) echo OK; exit 0 ;;
    *) echo OK ;;
    esac
done
"""


@pytest.fixture(scope="session")
def newcomer(scratch):
    """The shell a newcomer runs the install page's blocks in, as root,
    in a fresh home: no git identity, no key, nothing of this run's own
    settings for a release (the suite's podman storage aside)."""
    need("bash")
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("GIT_", "GNUPG", "GPG_"))
           and name not in ("EMAIL", "SOURCE_DATE_EPOCH",
                            "RAMSOAK_SIGNING_KEY", "RAMSOAK_SIGSTORE_KEY",
                            "RAMSOAK_SIGSTORE_PASSPHRASE_FILE")}
    env["RAMSOAK_PODMAN_ROOT"] = os.path.join(scratch, "podman")
    s = shell(os.path.join(scratch, "home"), env)
    yield s
    s.close()


class keyring:
    """The GnuPG home the install page's block made, with its release
    key, and another signing key the suite adds there, which has nothing
    to do with the release."""

    def __init__(self, home, release):
        self.home = home
        self.release = release
        self.other = self.make("somebody else <other@ramsoak.invalid>")

    def gpg(self, *args, **kw):
        return sh("gpg", "--batch", "--homedir", self.home, *args, **kw)

    def make(self, uid):
        self.gpg("--passphrase", "", "--quick-gen-key", uid, "rsa3072",
                 "sign", "never")
        listed = self.gpg("--with-colons", "--list-secret-keys", uid).stdout
        return next(line.split(":")[9] for line in listed.splitlines()
                    if line.startswith("fpr:"))

    def public(self, fingerprint, path):
        with open(path, "w") as f:
            f.write(self.gpg("--armor", "--export", fingerprint).stdout)
        return path


@pytest.fixture(scope="session")
def gnupg_homes():
    """The suite's GnuPG homes' socket folders, each removed with its
    home's agents, go into gpg's folder of them, which goes at the end
    of the session where it was not there before."""
    need("gpg", "gpgconf")
    with gnupg.socket_folders_kept():
        yield


@pytest.fixture(scope="session")
def keys(scratch, newcomer, gnupg_homes):
    """The release key as the install page's blocks make it, in the
    newcomer's shell, in a GNUPGHOME of its own, under a passphrase that
    the suite's pinentry gives gpg-agent from then on; and the other
    key beside it."""
    newcomer.run(docs.script("install.md", GNUPGHOME_BLOCK))
    home = gnupg.own(newcomer.value("GNUPGHOME"))
    pinentry = os.path.join(scratch, "pinentry")
    with open(pinentry, "w") as f:
        f.write(PINENTRY % PASSPHRASE)
    os.chmod(pinentry, 0o755)
    with open(os.path.join(home, "gpg-agent.conf"), "w") as f:
        f.write("pinentry-program %s\n" % pinentry)
    try:
        made = newcomer.run(docs.script("install.md", KEY_BLOCK, **NEWCOMER))
        printed = re.findall(r"^[0-9A-F]{40}$", made, re.M)
        assert printed, made
        k = keyring(home, printed[-1])
        # The one key, under a passphrase.
        assert k.gpg("--with-colons", "--list-secret-keys", NEWCOMER["NAME"]
                     ).stdout.count("\nfpr:") == 1
        unasked = k.gpg("--pinentry-mode", "error", "--local-user",
                        k.release, "--clearsign", input="x", check=False)
        assert unasked.returncode != 0, "the release key has no passphrase"
        yield k
    finally:
        gnupg.close(home)


@pytest.fixture(scope="session")
def origin(scratch, keys, newcomer, debian_roots):
    """A clone of commit() where the newcomer, by the install page's
    blocks, gives the clone an identity, lists the release key and
    commits it, makes an image key on a machine with skopeo 1.10 or
    later (a clean root of the newest Debian), copies it to the home,
    lists and commits its public half and names its private half: the
    commit every release of the run is made from."""
    need("git")
    path = os.path.join(scratch, "origin")
    sh("git", "clone", "--quiet", "--no-checkout", ROOT, path)
    sh("git", "-C", path, "checkout", "--quiet", "-B", "release", commit())
    newcomer.run("cd %s" % shlex.quote(path))
    newcomer.run(docs.script("install.md", IDENTITY_BLOCK, **NEWCOMER))
    newcomer.run(docs.script("install.md", LIST_BLOCK,
                             FINGERPRINT=keys.release))
    machine = debian_roots(IMAGE_KEY_ROOT)
    status, said = typed(machine.command(
        "sh", "-ec", docs.script("install.md", IMAGE_KEY_BLOCK),
        cwd="/root"), PASSPHRASE)
    assert status == 0, said
    for half in ("ramsoak-image.pub", "ramsoak-image.private"):
        shutil.copy(os.path.join(machine.path, "root", half), newcomer.home)
    newcomer.run(docs.script("install.md", LIST_IMAGE_KEY_BLOCK))
    assert newcomer.value("RAMSOAK_SIGSTORE_KEY") == image_key(path)
    return path


# Who the suite's commits are by, for git.
COMMITTER = {"GIT_AUTHOR_NAME": "ramsoak tests",
             "GIT_AUTHOR_EMAIL": "tests@ramsoak.invalid",
             "GIT_COMMITTER_NAME": "ramsoak tests",
             "GIT_COMMITTER_EMAIL": "tests@ramsoak.invalid"}


def commit_all(clone, message):
    sh("git", "-C", clone, "commit", "--quiet", "--all", "--message",
       message, env=dict(os.environ, **COMMITTER))


def build_release(clone, env, podman=True, build=("release/build",)):
    """BUILD, by default release/build, run in CLONE with ENV; in the
    suite's podman storage, unless PODMAN is false and release/build
    takes its own."""
    env = dict(os.environ, **COMMITTER, **env)
    env.pop("RAMSOAK_PODMAN_ROOT", None)
    if podman:
        env["RAMSOAK_PODMAN_ROOT"] = os.path.join(os.path.dirname(clone),
                                                  "podman")
    env.pop("SOURCE_DATE_EPOCH", None)
    built = sh(*build, cwd=clone, env=env, check=False, timeout=CLEAN_ROOT)
    assert built.returncode == 0, built.stdout + built.stderr
    return os.path.join(clone, "build-release", NAME), built.stdout


@pytest.fixture(scope="session")
def signed(request, origin, keys, newcomer):
    """The release as a newcomer makes their own channel's, by the
    install page's block, in the newcomer's shell, in ORIGIN: every
    artefact signed by the release key, with the image key the blocks
    before it named.  It is kept where --keep-release says, as
    release/build would have made it there."""
    need("podman", "skopeo", "createrepo_c", "apt-ftparchive", "rpmsign")
    built = newcomer.run(docs.script("install.md", BUILD_BLOCK,
                                     FINGERPRINT=keys.release),
                         timeout=CLEAN_ROOT)
    path = os.path.join(origin, "build-release", NAME)
    assert "release: build-release/%s\n" % NAME in built, built
    keep = request.config.getoption("keep_release")
    if keep:
        shutil.copytree(path, os.path.join(keep, "build-release", NAME),
                        symlinks=True, dirs_exist_ok=True)
    return path


# The install page's block that rebuilds a release.
REBUILD = "unpack its source and rebuild the release from it"


class verification:
    """What the install page's rebuild said of a release, run in WORK,
    with its rebuild kept there, and the machine's shared container
    state read around it (before, after)."""

    def __init__(self, release, work):
        self.release = release
        self.kept = os.path.join(work, "rebuilt")
        os.makedirs(work)
        block = docs.script("install.md", REBUILD, RELEASE_DIR=release)
        env = dict(os.environ)
        for name in ("RAMSOAK_PODMAN_ROOT", "SOURCE_DATE_EPOCH"):
            env.pop(name, None)
        self.before = container_state()
        self.done = sh("sh", "-c", block, cwd=work, env=env, check=False,
                       timeout=CLEAN_ROOT)
        self.done.output = self.done.stdout + self.done.stderr
        self.after = container_state()
        self.rebuilt = os.path.join(self.kept, NAME, "build-release", NAME)


def verify(release, *options):
    """release/verify of this checkout run on RELEASE."""
    env = dict(os.environ)
    for name in ("RAMSOAK_PODMAN_ROOT", "SOURCE_DATE_EPOCH"):
        env.pop(name, None)
    done = sh(os.path.join(ROOT, "release", "verify"), *options, release,
              env=env, check=False, timeout=CLEAN_ROOT)
    done.output = done.stdout + done.stderr
    return done


@pytest.fixture(scope="session")
def verified(scratch, signed):
    """The signed release rebuilt from its source tarball by
    release/verify, in the storage release/build takes by default."""
    made = verification(signed, os.path.join(scratch, "verified"))
    assert made.done.returncode == 0, made.done.output
    return made


@pytest.fixture(scope="session")
def bumped(origin, signed):
    """An unsigned release of the next version, for this machine's
    architecture alone, made in the clone the signed release was made in,
    once VERSION and CHANGELOG.md say so, and nothing else does, as a
    maintainer releases again from the same checkout."""
    if NATIVE is None:
        pytest.skip("ARCHITECTURES has no row for this machine")
    bump(origin, BUMPED, BUMPED_DATE)
    commit_all(origin, "A version bump of the release suite's")
    try:
        path, _ = build_release(origin, {"RAMSOAK_SIGNING_KEY": ""},
                                build=("release/build", NATIVE["debian"]))
    finally:
        # Back to the commit the other cases read the signed release
        # and its scripts at; the bumped release stays beside it.
        sh("git", "-C", origin, "reset", "--quiet", "--hard", "HEAD~1")
    return path.replace(NAME, "ramsoak-" + BUMPED)


# The architecture a release of one alone is made for: the first the RPM
# distributions ship none for, whose release has no RPM.
ONE_ARCHITECTURE = next(a for a in RELEASED if not artefacts.has_rpm(a))


@pytest.fixture(scope="session")
def one_architecture(scratch, origin, keys):
    """A release of ONE_ARCHITECTURE alone, signed by the release key,
    made in a clone of ORIGIN, as release/build's usage offers for a
    test: (its folder, what release/build printed)."""
    clone = os.path.join(scratch, "one-architecture")
    sh("git", "clone", "--quiet", origin, clone)
    return build_release(clone, {"GNUPGHOME": keys.home,
                                 "RAMSOAK_SIGNING_KEY": keys.release},
                         build=("release/build", ONE_ARCHITECTURE["debian"]))


@pytest.fixture(scope="session")
def image_release(request):
    """The release whose image is published: the one given, else the
    signed one made here."""
    given = request.config.getoption("release")
    if given:
        return os.path.realpath(given)
    return request.getfixturevalue("signed")


@pytest.fixture(scope="session")
def served(scratch, signed):
    """The signed release at URL/release, and room beside it for forged
    copies."""
    root = os.path.join(scratch, "site")
    os.makedirs(root)
    os.symlink(signed, os.path.join(root, "release"))
    s = site(root)
    yield s
    s.close()


@pytest.fixture(scope="session")
def channel(scratch, signed):
    """The signed release as a newcomer serves it, by the install page's
    block, run as written in the clone it was made in: at URL, the
    address the page says RELEASE then is, from the folder PATH."""
    s = page_server(SERVE_BLOCK, clone_of(signed), signed,
                    os.path.join(scratch, "page-server.log"))
    yield s
    s.close()


class debian_root:
    """A clean root of a Debian suite, from the mirror, with the
    packages given.  Each command runs in it with a /proc and a /dev/pts of
    its own, which go with the process.  Its only apt source is what a
    test adds: nothing reaches past loopback."""
    KEY = "/etc/apt/keyrings/ramsoak.asc"

    def __init__(self, path, suite, packages):
        self.path = path
        self.suite = suite
        made = sh(DEBIAN_ROOTS, "root", path, suite,
                  packages, check=False)
        assert made.returncode == 0, made.stderr
        os.remove(os.path.join(path, "etc", "apt", "sources.list"))

    def command(self, *cmd, cwd="/", offline=False):
        """CMD, to be run in the root in its folder CWD."""
        # A devpts of its own for ptys, then into the root and its folder;
        # offline, a network namespace of its own with no interface up.
        enter = ('mount -t devpts -o newinstance,ptmxmode=0666 devpts '
                 '"$0/dev/pts" && '
                 'mount --bind "$0/dev/pts/ptmx" "$0/dev/ptmx" && '
                 'exec chroot "$0" "$@"')
        return ["unshare", "--mount", "--pid", "--fork",
                *(["--net"] if offline else []),
                "--mount-proc=" + os.path.join(self.path, "proc"),
                "sh", "-c", enter, self.path,
                "sh", "-c", 'cd "$0" && exec "$@"', cwd, *cmd]

    def run(self, *cmd, cwd="/", timeout=COMMAND, offline=False):
        done = sh(*self.command(*cmd, cwd=cwd, offline=offline),
                  check=False, timeout=timeout)
        done.output = done.stdout + done.stderr
        return done

    def add_source(self, name, url, key):
        """The source line and the key where the README puts them."""
        os.makedirs(os.path.dirname(self.path + self.KEY), exist_ok=True)
        shutil.copy(key, self.path + self.KEY)
        with open(self.source(name), "w") as f:
            f.write("deb [signed-by=%s] %s stable main\n" % (self.KEY, url))

    def source(self, name):
        return os.path.join(self.path, "etc", "apt", "sources.list.d",
                            name + ".list")

    def remove_source(self, name):
        os.remove(self.source(name))


def pytest_collection_modifyitems(config, items):
    # In the order the cases run, so that the first wanted is begun first.
    modules = dict.fromkeys(item.module.__name__ for item in items
                            if getattr(item, "module", None))
    # The image key's machine first: every release of the run waits
    # for it.
    config.roots_used = list(dict.fromkeys([IMAGE_KEY_ROOT] + [
        spec for module in modules for spec in ROOTS_USED.get(module, [])]))


# How many clean roots are made at once: each keeps about one processor
# busy, and the release build beside them another.
ROOTS_AT_ONCE = 2


@pytest.fixture(scope="session")
def debian_roots(request, scratch):
    """The clean root of a spec that shared.clean_root gives, made once
    for the session.  Every root that the collected cases use is begun
    at once, a few at a time, in the background: a case waits for its
    own."""
    if os.geteuid() != 0:
        pytest.skip("a clean root is made and entered as root")
    need("mmdebstrap", "unshare", "chroot")
    made = {}
    pool = concurrent.futures.ThreadPoolExecutor(ROOTS_AT_ONCE)

    def begin(spec):
        if spec not in made:
            suite, packages, _ = spec
            path = os.path.join(scratch, "root-%s-%d" % (suite, len(made)))
            made[spec] = path, pool.submit(debian_root, path, suite, packages)
        return made[spec][1]
    for spec in getattr(request.config, "roots_used", []):
        begin(spec)
    yield lambda spec: begin(spec).result()
    pool.shutdown(cancel_futures=True)
    for path, _ in made.values():
        shutil.rmtree(path, ignore_errors=True)


