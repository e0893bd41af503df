# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What a user downloads, checked as a user checks it: the checksums and
their signature, the static tarballs, the source tarball and the SBOM."""
import json
import os
import platform
import shutil
import tarfile

import pytest

from ramsoak_tools import gnupg, notices
from ramsoak_tools.artefacts import (IMAGE_KEY, image as image_archive, names,
                                     sbom, source, static_tarball)
from ramsoak_tools.project import RELEASED, ROOT, VERSION, architecture
from ramsoak_tools.testing import need
from ramsoak_tools.shell import sh
from tests.release.shared import (DEBIAN_ARCHES, MACHINES, NAME, OLDEST,
                                  RPM_ARCHES, artefacts, clean_root, commit,
                                  flipped)

ARTEFACTS = names()
OLDEST_ROOT = clean_root(__name__, OLDEST)


@pytest.fixture(scope="module")
def verifier(scratch, signed, gnupg_homes):
    """A keyring that holds the published release key alone, as a
    user's does."""
    home = os.path.join(scratch, "user-gnupg")
    os.makedirs(home, mode=0o700)
    gnupg.own(home)
    try:
        sh("gpg", "--batch", "--homedir", home, "--import",
           os.path.join(signed, "ramsoak-release-key.asc"))
        yield home
    finally:
        gnupg.close(home)


def verify(home, release):
    return sh("gpg", "--batch", "--homedir", home, "--verify",
              "SHA256SUMS.asc", "SHA256SUMS", cwd=release, check=False)


def test_the_release_holds_every_artefact_and_sums_them(signed):
    assert sorted(artefacts(signed)) == sorted(ARTEFACTS + [IMAGE_KEY])
    assert sh("sha256sum", "--check", "--strict", "SHA256SUMS",
              cwd=signed, check=False).returncode == 0


def test_the_sums_are_signed_by_the_release_key(signed, verifier, keys):
    checked = verify(verifier, signed)
    assert checked.returncode == 0, checked.stderr
    assert keys.release in checked.stderr.replace(" ", "")


@pytest.mark.parametrize("artefact", ARTEFACTS)
def test_one_changed_byte_in_an_artefact_fails_the_sums(signed, artefact):
    with flipped(os.path.join(signed, artefact)):
        checked = sh("sha256sum", "--check", "--quiet", "SHA256SUMS",
                     cwd=signed, check=False)
    assert checked.returncode != 0
    assert "%s: FAILED" % artefact in checked.stdout


def test_one_changed_byte_in_the_sums_fails_their_signature(signed, verifier):
    with flipped(os.path.join(signed, "SHA256SUMS"), offset=3):
        checked = verify(verifier, signed)
    assert checked.returncode != 0
    assert "BAD signature" in checked.stderr


def test_the_sums_signed_by_another_key_fail(signed, keys, verifier,
                                             scratch):
    forged = os.path.join(scratch, "forged-sums")
    os.makedirs(forged)
    shutil.copy(os.path.join(signed, "SHA256SUMS"), forged)
    keys.gpg("--local-user", keys.other, "--armor", "--detach-sign",
             "--output", os.path.join(forged, "SHA256SUMS.asc"),
             os.path.join(forged, "SHA256SUMS"))
    checked = verify(verifier, forged)
    assert checked.returncode != 0
    assert "No public key" in checked.stderr


@pytest.mark.parametrize("arch", MACHINES)
def test_a_static_tarball_holds_the_programs_pages_licence_and_notices(
        signed, scratch, arch):
    tarball = static_tarball(architecture(arch))
    # Its one folder, of its own name.
    name = tarball[:-len(".tar.gz")]
    with tarfile.open(os.path.join(signed, tarball)) as tar:
        members = {m.name: m for m in tar.getmembers()}
        texts = {os.path.basename(n): tar.extractfile(m).read().decode()
                 for n, m in members.items()
                 if n.startswith(name + "/licenses/") and m.isfile()}
        tar.extractall(os.path.join(scratch, "static"))
    files = sorted(n[len(name) + 1:] for n, m in members.items()
                   if m.isfile())
    assert [f for f in files if not f.startswith("licenses/")] == [
        "LICENSE", "bin/ramsoak", "bin/ramsoak-quiet",
        "share/man/man1/ramsoak-quiet.1.gz", "share/man/man1/ramsoak.1.gz"]
    assert {m.uid for m in members.values()} == {0}
    assert notices.problems(texts, notices.spdx_expression(
        [{"license": p[3]} for p in notices.PARTS])) == []
    program = os.path.join(scratch, "static", name, "bin", "ramsoak")
    if arch != platform.machine():
        qemu = "qemu-%s-static" % architecture(arch)["qemu"]
        need(qemu)
        run = sh(qemu, program, "3")
    else:
        run = sh(program, "3")
    assert run.stdout == "".join("Allocated %d MB\n" % i for i in (1, 2, 3))


def test_the_source_tarball_holds_the_commit_and_nothing_else(signed):
    with tarfile.open(os.path.join(signed, source())) as tar:
        files = sorted(m.name[len(NAME) + 1:] for m in tar.getmembers()
                       if not m.isdir())
    tracked = sorted(sh("git", "ls-tree", "-r", "--name-only", commit(),
                        cwd=ROOT).stdout.split())
    assert files == tracked


def load_sbom(release):
    with open(os.path.join(release, sbom())) as f:
        return json.load(f)


def test_the_sbom_passes_the_cyclonedx_validator(signed):
    need("node")
    check = os.path.join(ROOT, "release", "sbom-check")
    if not os.path.isdir(os.path.join(ROOT, "node_modules", "@cyclonedx")):
        pytest.skip("the validator is not installed: npm ci in " + ROOT)
    checked = sh("node", os.path.join(check, "check.mjs"),
                 os.path.join(signed, sbom()), check=False)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_sbom_names_each_artefact_by_its_hash(signed):
    sums = {}
    with open(os.path.join(signed, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    bom = load_sbom(signed)
    named = {c["name"]: c["hashes"][0]["content"] for c in bom["components"]
             if c["type"] == "file"}
    # The SBOM lists what the release is made of, not the key that
    # checks its image.
    del sums[sbom()], sums[IMAGE_KEY]
    assert named == sums
    assert bom["metadata"]["component"]["name"] == "ramsoak"
    assert bom["metadata"]["component"]["version"] == VERSION


def test_the_sbom_gives_each_program_what_it_links_from_the_packages_used(
        signed, debian_roots):
    bom = load_sbom(signed)
    parts = {c["bom-ref"]: c for c in bom["components"]
             if c["type"] == "library"}
    depends = {d["ref"]: d.get("dependsOn", []) for d in bom["dependencies"]}
    # The static programs link from the very packages that the host's
    # compilers link from; the Debian packages' programs from those of
    # the oldest Debian, as a clean root of it has them.
    native = platform.machine()
    static = {p["purl"] for cxx in [
        "g++" if a["uname"] == native else a["triplet"] + "-g++"
        for a in RELEASED] for p in notices.linked(cxx)}
    # dpkg knows of older compilers' packages that are not installed,
    # with no version.
    oldest = {p for p in debian_roots(OLDEST_ROOT).run(
        "dpkg-query", "-W", "-f=${Package}@${Version}\n", "libc6-dev",
        "libgcc-*-dev").stdout.split() if not p.endswith("@")}
    assert len(oldest) == 2, oldest

    def programs(component):
        for c in component.get("components", []):
            if c["type"] == "file":
                yield c
            yield from programs(c)
    every = [p for c in bom["components"] for p in programs(c)]
    # Two in each of the tarballs, packages and images.
    assert len(every) == 2 * (3 * len(DEBIAN_ARCHES) + len(RPM_ARCHES))
    used = set()
    for program in every:
        arch = program["properties"][0]["value"]
        linked = [parts[ref] for ref in depends[program["bom-ref"]]]
        used.update(p["purl"] for p in linked)
        assert {p["properties"][0]["value"] for p in linked} == {arch}
        assert sorted(p["name"].split("-")[0] for p in linked) == \
            ["libc6", "libgcc"]
        assert program["licenses"] == [{"expression": notices.spdx_expression(
            [{"license": p["licenses"][0]["expression"]} for p in linked])}]
        if ".deb#" not in program["bom-ref"]:
            assert {p["purl"] for p in linked} <= static
        elif arch == "amd64":
            assert {"%s@%s" % (p["name"], p["version"])
                    for p in linked} == oldest
        else:
            # The cross compiler's C library: the same glibc.
            assert {p["version"].split("-")[0] for p in linked
                    if p["name"].startswith("libc6")} == \
                {v.split("@")[1].split("-")[0] for v in oldest
                 if v.startswith("libc6")}
    assert used == set(parts) and static <= used
    for part in parts.values():
        assert part["purl"].startswith("pkg:deb/debian/")
        assert part["pedigree"]["ancestors"][0]["purl"].endswith(
            "?arch=source")


def test_the_images_label_agrees_with_the_sbom_and_the_notices(signed):
    bom = load_sbom(signed)
    archive = next(c for c in bom["components"]
                   if c["name"] == image_archive())
    images = archive["components"]
    assert sorted(i["purl"].rsplit("=", 1)[1] for i in images) == \
        sorted(DEBIAN_ARCHES)
    for image in images:
        programs = image["components"]
        assert [p["name"] for p in programs] == ["ramsoak", "ramsoak-quiet"]
        assert image["licenses"] == programs[0]["licenses"]
