# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The install page's other blocks, each run as written, unattended,
with its names put in (RELEASE: the signed release served on 127.0.0.1
by the page's own block for a channel of one's own;
FINGERPRINT: the release key's, as keys/ of the commit released lists
it; REGISTRY: a name of the test's), from a clean root with only what
the page names: dnf, in a Debian root with Debian's dnf and rpm as an
RPM distribution has them; the static programs; the image from the
signed archive, then run with the commands of the README and of
containers.md under a hard limit of 20000 open files.  Then every block
again, as a user pastes it into a shell that goes on past a failure,
with a release key of another fingerprint, or an image key unlike its
sum: each must stop at the failed check and leave the machine as it
was.  apt's block is test_apt's, and the image pulled under a policy is
test_image_signature's."""
import os
import platform
import subprocess

import pytest

from ramsoak_tools import artefacts, docs
from ramsoak_tools.containers import podman_command, podman_shim
from ramsoak_tools.project import VERSION, architecture
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import SOAK
from tests.release.shared import (CURRENT, INSTALL_ROOT, MODERN,
                                  OLDEST, clean_root, flipped, install_block)

pytestmark = [pytest.mark.root, pytest.mark.server]

DNF = "On Fedora, RHEL 8 or later"
APT = "On Debian 11 or later and Ubuntu 20.04 or later"
SUMS = "First fetch the release's sums"
TARBALL = "Then fetch the programs for this"
ARCHIVE = "take the image from the release"
RUN = "Run 200 blocks under a memory limit of 256 MiB"
CONTAINERS = "## Running under a memory limit"
REGISTRY = "registry.ramsoak.invalid/tools"
LOCAL_IMAGE = "localhost/ramsoak:latest"
THREE = "Allocated 1 MB\nAllocated 2 MB\nAllocated 3 MB\n"


# A Debian root with Debian's dnf and rpm, as an RPM distribution has
# them, and the install page's roots; the "refused" ones for the cases
# whose blocks must stop, untouched by those that install.
DNF_ROOTS = {name: clean_root(__name__, CURRENT, "dnf,rpm,curl,gnupg", name)
             for name in ("", "refused")}
APT_REFUSED = clean_root(__name__, OLDEST, INSTALL_ROOT, "refused")
MODERN_REFUSED = clean_root(__name__, MODERN, INSTALL_ROOT, "refused")
MODERN_ROOT = clean_root(__name__, MODERN, INSTALL_ROOT)


def dnf_root(debian_roots, name=""):
    root = debian_roots(DNF_ROOTS[name])
    # The folder every RPM distribution has.
    os.makedirs(os.path.join(root.path, "etc", "yum.repos.d"),
                exist_ok=True)
    return root


def test_the_dnf_block_installs_the_signed_package(debian_roots, channel):
    root = dnf_root(debian_roots)
    done = root.run("sh", "-ec", install_block(DNF, channel),
                    cwd="/root")
    assert done.returncode == 0, done.output
    assert done.stdout.endswith(THREE), done.output
    assert "Importing GPG key" in done.output
    assert root.run("rpm", "-q", "ramsoak").stdout.strip().startswith(
        "ramsoak-%s-1." % VERSION)


# Where an install block puts what it changes on the machine.
PLACES = ("etc/apt/sources.list.d", "etc/apt/keyrings", "etc/yum.repos.d",
          "etc/pki/rpm-gpg", "etc/containers", "root/.config/containers")


def placed(root):
    """Every file and folder under PLACES in ROOT."""
    found = set()
    for place in PLACES:
        for top, dirs, files in os.walk(os.path.join(root.path, place)):
            found.update(os.path.join(top, name) for name in dirs + files)
    return found


# A podman that says it was called: in the root, first on PATH.
PODMAN_CALLED = "/podman-was-called"
PODMAN_STUB = "#!/bin/sh\ntouch %s\nexit 1\n" % PODMAN_CALLED

# Each block as a user pastes it, stopped by a failed check: the blocks
# run, the root they run in, and what fails.  OTHER_KEY: the release key
# fetched is not FINGERPRINT's; IMAGE_KEY: the image key fetched is not
# the one the sums list.
MACHINE_POLICY = "As root, for every user of the"
USER_POLICY = "For yourself alone, without root"
OTHER_KEY, IMAGE_KEY = "another release key", "another image key"
REFUSED = [
    ("apt", [APT], OTHER_KEY),
    ("dnf", [DNF], OTHER_KEY),
    ("tarball", [SUMS, TARBALL], OTHER_KEY),
    ("archive", [SUMS, ARCHIVE], OTHER_KEY),
    ("machine-policy", [SUMS, MACHINE_POLICY], OTHER_KEY),
    ("machine-policy", [SUMS, MACHINE_POLICY], IMAGE_KEY),
    ("user-policy", [SUMS, USER_POLICY], IMAGE_KEY),
]


@pytest.mark.parametrize("route, leads, fault", REFUSED,
                         ids=["%s, %s" % (r, f) for r, _, f in REFUSED])
def test_a_failed_check_stops_the_block_and_leaves_the_machine_as_it_was(
        debian_roots, channel, keys, route, leads, fault):
    if route == "dnf":
        root = dnf_root(debian_roots, "refused")
    else:
        root = debian_roots(APT_REFUSED if route == "apt" else
                            MODERN_REFUSED)
    stub = os.path.join(root.path, "usr", "local", "bin", "podman")
    with open(stub, "w") as f:
        f.write(PODMAN_STUB)
    os.chmod(stub, 0o755)
    folder = "/root/refused-%s-%s" % (route, fault.split()[1])
    os.makedirs(root.path + folder)
    fingerprint = keys.other if fault == OTHER_KEY else None
    script = "".join(install_block(lead, channel, fingerprint=fingerprint,
                                   REGISTRY=REGISTRY) for lead in leads)
    before = placed(root)
    image_key = os.path.join(channel.path, "ramsoak-image.pub")
    # Pasted into a shell, which goes on past a failed command: no -e.
    if fault == IMAGE_KEY:
        with flipped(image_key):
            done = root.run("sh", "-c", script, cwd=folder)
    else:
        done = root.run("sh", "-c", script, cwd=folder)
    assert done.returncode != 0, done.output
    assert "Allocated" not in done.stdout, done.output
    assert placed(root) == before, done.output
    assert not os.path.exists(root.path + PODMAN_CALLED), done.output
    if fault == IMAGE_KEY:
        assert "ramsoak-image.pub: FAILED" in done.output
    if SUMS in leads and fault == OTHER_KEY:
        assert not os.path.exists(root.path + folder + "/SHA256SUMS")
    # The package manager goes on as before: no source left that it
    # cannot read.
    refresh = {"apt": ("apt-get", "update"), "dnf": ("dnf", "makecache")}
    if route in refresh:
        again = root.run(*refresh[route])
        assert again.returncode == 0, again.output


# The static programs for this machine, as the release names them.
TARBALL_FILE = artefacts.static_tarball(architecture(platform.machine()))


def tarball_blocks(debian_roots, channel, folder):
    """The sums' block and the static programs', run in a folder of
    their own in a clean root of the newest Debian, which has no gpgv
    unless asked."""
    root = debian_roots(MODERN_ROOT)
    os.makedirs(os.path.join(root.path, folder))
    script = install_block(SUMS, channel) + \
        install_block(TARBALL, channel)
    return root.run("sh", "-ec", script, cwd="/" + folder)


def test_the_static_programs_are_checked_then_run(debian_roots, channel):
    done = tarball_blocks(debian_roots, channel, "tarball")
    assert done.returncode == 0, done.output
    assert 'Good signature from "ramsoak release test' in done.output
    assert TARBALL_FILE + ": OK" in done.stdout, done.output
    assert done.stdout.endswith(THREE)


def test_a_tarball_unlike_its_sum_stops_the_block(debian_roots, channel):
    with flipped(os.path.join(channel.path, TARBALL_FILE)):
        done = tarball_blocks(debian_roots, channel, "changed")
    assert done.returncode != 0
    assert TARBALL_FILE + ": FAILED" in done.output
    assert "Allocated" not in done.stdout


@pytest.fixture
def podman_on_path(scratch):
    """A PATH whose podman keeps everything in a storage of the test's,
    with this machine's settings; the blocks call it by name."""
    need("podman")
    storage = os.path.join(scratch, "p-install")
    bin_dir = os.path.join(scratch, "install-bin")
    podman_shim(bin_dir, storage)
    yield dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    sh(*podman_command(storage), "system", "reset", "--force", check=False)


@pytest.mark.runtime
def test_the_image_from_the_signed_archive_runs_as_the_readme_says(
        channel, scratch, podman_on_path):
    work = os.path.join(scratch, "archive-route")
    os.makedirs(work)
    script = install_block(SUMS, channel) + \
        install_block(ARCHIVE, channel, REGISTRY=REGISTRY)
    loaded = sh("sh", "-ec", script, cwd=work, env=podman_on_path,
                check=False)
    assert loaded.returncode == 0, loaded.stdout + loaded.stderr
    assert artefacts.image() + ": OK" in loaded.stdout
    readme, = docs.block("README.md", RUN)
    loud, quiet = docs.block("containers.md", CONTAINERS)
    assert loud == readme
    # The pages name the image container/build leaves, and say to put
    # the release's in its place.
    assert LOCAL_IMAGE in loud and LOCAL_IMAGE in quiet
    loud, quiet = (command.replace(LOCAL_IMAGE, "REGISTRY/ramsoak:VERSION")
                   for command in (loud, quiet))
    # The hard limit some hosts set, below what podman asks for itself.
    for command, lines in ((loud, 200), (quiet, 0)):
        done = subprocess.run(
            ["prlimit", "--nofile=20000:20000", "sh", "-ec",
             docs.fill(command, REGISTRY=REGISTRY)], env=podman_on_path,
            cwd=work, capture_output=True, text=True, timeout=SOAK)
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stdout.replace("\r", "") == "".join(
            "Allocated %d MB\n" % n for n in range(1, lines + 1))
