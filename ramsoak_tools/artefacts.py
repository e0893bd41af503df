# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The names of a release's files, as release/build and CPack make them,
the SBOM describes them and the release suite looks for them: from the
version and each architecture the release carries (ARCHITECTURES)."""
from ramsoak_tools.project import RELEASED, VERSION


def source(version=VERSION):
    return "ramsoak-%s.tar.gz" % version


def static_tarball(arch, version=VERSION):
    return "ramsoak-%s-linux-%s.tar.gz" % (version, arch["uname"])


def deb(arch, version=VERSION):
    return "ramsoak_%s_%s.deb" % (version, arch["debian"])


def rpm(arch, version=VERSION):
    return "ramsoak-%s-1.%s.rpm" % (version, arch["rpm"])


def image(version=VERSION):
    return "ramsoak-%s.oci.tar" % version


def sbom(version=VERSION):
    return "ramsoak-%s.cdx.json" % version


# The public half of the image's signing key, which a release made for a
# signed image holds and sums beside the artefacts.
IMAGE_KEY = "ramsoak-image.pub"

# Each kind of file made per architecture, and the architectures it is
# made for: an RPM only where the RPM distributions ship one.
KINDS = (("static", static_tarball, RELEASED), ("deb", deb, RELEASED),
         ("rpm", rpm, [a for a in RELEASED if a["rpm"] != "-"]))


def names(version=VERSION):
    """Every file the sums list, in the order they are made."""
    made = [source(version)]
    for _, name, arches in KINDS:
        made += [name(arch, version) for arch in arches]
    return made + [image(version), sbom(version)]


def kind(name, version=VERSION):
    """What the file NAME is, with its architecture where it has one:
    ("deb", {"debian": "amd64", ...}); (None, None) for a stranger."""
    for whole, made in (("source", source), ("image", image),
                        ("sbom", sbom)):
        if name == made(version):
            return whole, None
    for what, made, arches in KINDS:
        for arch in arches:
            if name == made(arch, version):
                return what, arch
    return None, None
