# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The image as release/push-image publishes it, pulled from Debian's
registry on 127.0.0.1 by a podman whose policy.json holds the release's
public key: the signed image pulls; an unsigned one and one signed by
another key do not.  Each way of signing is one set of cases: sigstore
(where this skopeo can sign so and this podman verify so; Debian 12's
have sigstore turned off) and GnuPG simple signing (which they can)."""
import json
import os
import shutil
import subprocess

import pytest

from ramsoak_tools import docs, gnupg
from ramsoak_tools.containers import podman_command, podman_shim
from ramsoak_tools.project import SKOPEO, VERSION
from ramsoak_tools.testing import loopback_registry, need
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import QUERY
from tests.release.shared import clone_of, site

pytestmark = [pytest.mark.runtime, pytest.mark.server]


@pytest.fixture(scope="module")
def registry(scratch):
    with loopback_registry(os.path.join(scratch, "registry")) as address:
        yield address


def sigstore_missing():
    """Why this machine cannot sign or verify sigstore signatures, or
    None."""
    if "generate-sigstore-key" not in sh("skopeo", "--help").stdout:
        return "skopeo %s here cannot make or sign with sigstore keys" % \
            sh("skopeo", "--version").stdout.split()[-1]
    return None


class simple_signing:
    """GnuPG simple signing: the signatures go to a lookaside folder,
    which the registries.d configuration names for both writing and
    reading."""
    name = "simple"

    def __init__(self, scratch, keys, address):
        self.keys = keys
        self.config = os.path.join(scratch, "registries.d")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "loopback.yaml"), "w") as f:
            f.write("docker:\n  %s:\n    lookaside: file://%s/lookaside\n"
                    "    lookaside-staging: file://%s/lookaside\n"
                    % (address, scratch, scratch))
        self.public = os.path.join(scratch, "release-key.gpg")
        with open(self.public, "wb") as f:
            f.write(subprocess.run(
                ["gpg", "--batch", "--homedir", keys.home, "--export",
                 keys.release], check=True, capture_output=True,
                timeout=QUERY).stdout)

    def env(self, which):
        key = {"release": self.keys.release, "other": self.keys.other}
        return dict(GNUPGHOME=self.keys.home,
                    RAMSOAK_SIGNING_KEY=key.get(which, ""))

    def options(self, which):
        return ["--simple-signing"] if which else []

    def requirement(self):
        return {"type": "signedBy", "keyType": "GPGKeys",
                "keyPath": self.public}


class sigstore_signing:
    """Sigstore: the signatures are stored in the registry beside the
    image."""
    name = "sigstore"

    def __init__(self, scratch, keys, address):
        why = sigstore_missing()
        if why:
            pytest.skip(why)
        self.config = os.path.join(scratch, "registries.d")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "loopback.yaml"), "w") as f:
            f.write("docker:\n  %s:\n    use-sigstore-attachments: true\n"
                    % address)
        self.passphrase = os.path.join(scratch, "passphrase")
        with open(self.passphrase, "w") as f:
            f.write("a throwaway passphrase\n")
        for which in ("release", "other"):
            sh(*SKOPEO, "generate-sigstore-key", "--output-prefix",
               os.path.join(scratch, which), "--passphrase-file",
               self.passphrase)
        self.scratch = scratch
        self.public = os.path.join(scratch, "release.pub")

    def env(self, which):
        if not which:
            return {"RAMSOAK_SIGSTORE_KEY": ""}
        return dict(RAMSOAK_SIGSTORE_KEY=os.path.join(
            self.scratch, which + ".private"),
            RAMSOAK_SIGSTORE_PASSPHRASE_FILE=self.passphrase)

    def options(self, which):
        return []

    def requirement(self):
        return {"type": "sigstoreSigned", "keyPath": self.public,
                "signedIdentity": {"type": "matchRepository"}}


@pytest.fixture(scope="module", params=[simple_signing, sigstore_signing],
                ids=lambda k: k.name)
def published(request, scratch, keys, image_release, registry):
    """The release's image pushed three times: signed by the release
    key, unsigned, and signed by another key; each to a repository of
    its own, all under one policy."""
    need("skopeo", "podman")
    work = os.path.join(scratch, "signing-" + request.param.name)
    os.makedirs(work)
    signing = request.param(work, keys, registry)
    clone = clone_of(image_release)
    for which in ("release", None, "other"):
        repository = "%s/%s" % (registry, which or "unsigned")
        pushed = sh(os.path.join(clone, "release", "push-image"),
                    *signing.options(which), repository, "--",
                    "--dest-tls-verify=false", "--registries.d",
                    signing.config, check=False,
                    env=dict(os.environ, **signing.env(which)))
        assert pushed.returncode == 0, pushed.stdout + pushed.stderr
    # podman reads policy.json and registries.d from the user's home.
    home = os.path.join(work, "home")
    containers = os.path.join(home, ".config", "containers")
    os.makedirs(containers)
    shutil.copytree(signing.config, os.path.join(containers, "registries.d"))
    with open(os.path.join(containers, "policy.json"), "w") as f:
        json.dump({"default": [{"type": "reject"}], "transports": {
            "docker": {registry: [signing.requirement()]}}}, f)
    # podman takes no run root longer than 50 characters.
    storage = os.path.join(scratch, "p-" + signing.name)
    podman = podman_command(storage)
    yield registry, podman, dict(os.environ, HOME=home), signing
    sh(*podman, "system", "reset", "--force", check=False)


def pull(published, repository):
    # podman verifies a simple signature in a GnuPG home it makes for
    # the pull and removes, whose socket folder gpg would keep in the
    # machine's /run/user/UID/gnupg.
    registry, podman, env, _ = published
    done = sh(*gnupg.apart(*podman, "pull", "--tls-verify=false",
                           "%s/%s:%s" % (registry, repository, VERSION)),
              check=False, env=env)
    done.output = done.stdout + done.stderr
    return done


def test_the_signed_image_pulls(published):
    pulled = pull(published, "release")
    assert pulled.returncode == 0, pulled.output


def test_an_unsigned_image_does_not_pull(published):
    refused = pull(published, "unsigned")
    assert refused.returncode != 0
    assert "rejected" in refused.output, refused.output


def test_an_image_signed_by_another_key_does_not_pull(published):
    refused = pull(published, "other")
    assert refused.returncode != 0
    assert "rejected" in refused.output, refused.output


def test_cosign_verifies_the_sigstore_signature_with_the_same_key(published):
    registry, _, _, signing = published
    if signing.name != "sigstore":
        pytest.skip("cosign verifies sigstore signatures only")
    cosign = os.environ.get("RAMSOAK_COSIGN") or shutil.which("cosign")
    if not cosign:
        pytest.skip("no cosign here (RAMSOAK_COSIGN)")

    def verify(repository):
        return sh(cosign, "verify", "--key", signing.public,
                  "--insecure-ignore-tlog=true", "--allow-http-registry",
                  "%s/%s:%s" % (registry, repository, VERSION), check=False)
    assert verify("release").returncode == 0, verify("release").stderr
    assert verify("other").returncode != 0
    assert verify("unsigned").returncode != 0


def test_push_image_refuses_a_missing_key_file(image_release):
    clone = clone_of(image_release)
    refused = sh(os.path.join(clone, "release", "push-image"),
                 "127.0.0.1:1/none", check=False,
                 env=dict(os.environ, RAMSOAK_SIGSTORE_KEY="/nonexistent"))
    assert refused.returncode != 0
    assert "no file /nonexistent" in refused.stderr


# The install page's sigstore blocks: for the machine, as root, and for
# a user alone.
ROUTES = {"machine": "As root, for every user of the",
          "user": "For yourself alone, without root"}
SUMS = "First fetch the release's sums"
ENTRY = "The entry it merges into"


@pytest.fixture(scope="module")
def route(published, image_release, scratch, keys):
    """The image signed by the release's sigstore key under REGISTRY, and
    a release folder served with its sums signed, its release key and the
    image key: what the install page's blocks fetch."""
    registry, _, _, signing = published
    if signing.name != "sigstore":
        pytest.skip("the install page's policy is a sigstore one")
    where = registry + "/route"
    pushed = sh(os.path.join(clone_of(image_release), "release",
                             "push-image"), where + "/ramsoak", "--",
                "--dest-tls-verify=false", "--registries.d", signing.config,
                check=False, env=dict(os.environ, **signing.env("release")))
    assert pushed.returncode == 0, pushed.stdout + pushed.stderr
    folder = os.path.join(scratch, "route-release")
    os.makedirs(folder)
    shutil.copy(signing.public, os.path.join(folder, "ramsoak-image.pub"))
    sh("sh", "-c", "sha256sum ramsoak-image.pub >SHA256SUMS", cwd=folder)
    keys.gpg("--yes", "--local-user", keys.release, "--armor",
             "--detach-sign", "--output",
             os.path.join(folder, "SHA256SUMS.asc"),
             os.path.join(folder, "SHA256SUMS"))
    keys.public(keys.release, os.path.join(folder, "ramsoak-release-key.asc"))
    served = site(folder)
    yield where, served
    served.close()


def machine_containers(scratch, registry):
    """A copy of /etc/containers, to mount in its place for a block, that
    lets podman reach the registry on loopback without TLS."""
    etc = os.path.join(scratch, "etc-containers")
    shutil.copytree("/etc/containers", etc, symlinks=True)
    os.makedirs(os.path.join(etc, "registries.conf.d"), exist_ok=True)
    with open(os.path.join(etc, "registries.conf.d", "loopback.conf"),
              "w") as f:
        f.write('[[registry]]\nlocation = "%s"\ninsecure = true\n'
                % registry.split("/")[0])
    return etc


@pytest.mark.parametrize("who", sorted(ROUTES))
def test_the_install_pages_policy_pulls_the_signed_image(route, scratch,
                                                         keys, who):
    where, served = route
    work = os.path.join(scratch, "route-" + who)
    home = os.path.join(work, "home")
    os.makedirs(home)
    etc = machine_containers(work, where)
    names = dict(RELEASE=served.url, REGISTRY=where, FINGERPRINT=keys.release)
    script = docs.script("install.md", SUMS, **names) + \
        docs.script("install.md", ROUTES[who], **names)
    bin_dir = os.path.join(work, "bin")
    podman_shim(bin_dir, os.path.join(scratch, "p-" + who))
    # /etc/containers is the copy for the block's while: the machine's
    # own stays as it is.
    done = sh("unshare", "--mount", "sh", "-c",
              'mount --bind "$0" /etc/containers && exec sh -ec "$1"',
              etc, script, cwd=work, check=False,
              env=dict(os.environ, HOME=home,
                       PATH=bin_dir + os.pathsep + os.environ["PATH"]))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "ramsoak-image.pub: OK" in done.stdout
    policy = os.path.join(etc, "policy.json") if who == "machine" else \
        os.path.join(home, ".config", "containers", "policy.json")
    with open(policy) as f:
        entries = json.load(f)["transports"]["docker"]
    shown = json.loads("{%s}" % docs.block("install.md", ENTRY)[0]
                       .replace("REGISTRY", where))
    entry = shown[where + "/ramsoak"][0]
    if who == "user":
        entry["keyPath"] = os.path.join(
            home, ".config", "containers", "keys", "ramsoak-image.pub")
    assert entries[where + "/ramsoak"] == [entry]
