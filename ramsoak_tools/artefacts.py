# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The names of a release's files, the one place they are spelled: from
the version and each architecture the release carries (ARCHITECTURES).
release/build, release/verify, container/build and the other scripts
take them from here, CPack's defaults make the same names for the
packages (release/build stops where CPack made another), the SBOM
describes them and the release suite looks for them.

    python3 -m ramsoak_tools.artefacts folder|source|image|sbom VERSION
    python3 -m ramsoak_tools.artefacts static|deb|rpm VERSION ARCH
    python3 -m ramsoak_tools.artefacts image-key
    python3 -m ramsoak_tools.artefacts names VERSION [ARCH...]
    python3 -m ramsoak_tools.artefacts release NAME...

prints one name (the folder: the release's, and the source tarball's
one folder; ARCH by any of its names; `rpm` fails for an
architecture that has none); every file the sums list but the image
key, for the architectures named, else every one released, a name a
line; or the version of the release whose files are NAME..., then each
architecture it carries by Debian's name, a line each.
"""
import sys

from ramsoak_tools.project import ARCHITECTURES, RELEASED, VERSION, architecture

# Each name, with %s for the version (and the architecture's name).
# The release's folder, which is also the source tarball's one folder.
FOLDER = "ramsoak-%s"
SOURCE = FOLDER + ".tar.gz"
STATIC = "ramsoak-%s-linux-%s.tar.gz"
# CPack's DEB-DEFAULT and RPM-DEFAULT with the package release of
# packaging/packaging.cmake.
DEB = "ramsoak_%s_%s.deb"
RPM = "ramsoak-%s-1.%s.rpm"
IMAGE = "ramsoak-%s.oci.tar"
SBOM = "ramsoak-%s.cdx.json"


def folder(version=VERSION):
    return FOLDER % version


def source(version=VERSION):
    return SOURCE % version


def static_tarball(arch, version=VERSION):
    return STATIC % (version, arch["uname"])


def deb(arch, version=VERSION):
    return DEB % (version, arch["debian"])


def has_rpm(arch):
    """Whether the RPM distributions ship the architecture, and so the
    release has an RPM of it (- in ARCHITECTURES where not)."""
    return arch["rpm"] != "-"


def rpm(arch, version=VERSION):
    if not has_rpm(arch):
        raise ValueError("%s has no RPM: the RPM distributions ship none "
                         "for it" % arch["debian"])
    return RPM % (version, arch["rpm"])


def image(version=VERSION):
    return IMAGE % version


def sbom(version=VERSION):
    return SBOM % version


# The public half of the image's signing key, which a release made for a
# signed image holds and sums beside the artefacts.
IMAGE_KEY = "ramsoak-image.pub"


def kinds(arches=RELEASED):
    """Each kind of file made per architecture, and which of ARCHES it
    is made for: an RPM only where the RPM distributions ship one."""
    return (("static", static_tarball, list(arches)),
            ("deb", deb, list(arches)),
            ("rpm", rpm, [a for a in arches if has_rpm(a)]))


KINDS = kinds()


def names(version=VERSION, arches=RELEASED):
    """Every file the sums list of a release of ARCHES, the image key
    aside, in the order they are made."""
    made = [source(version)]
    for _, name, carried in kinds(arches):
        made += [name(arch, version) for arch in carried]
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


def release_of(listed):
    """The version of the release whose files are LISTED, and the
    architectures it carries, in the order of ARCHITECTURES; None for
    the version where they hold no source tarball with its SBOM."""
    before, after = SOURCE.split("%s")
    found = None
    for name in listed:
        version = name[len(before):len(name) - len(after)]
        if (name.startswith(before) and name.endswith(after) and version
                and sbom(version) in listed):
            found = version
    if found is None:
        return None, []
    carried = {kind(name, found)[1]["debian"] for name in listed
               if kind(name, found)[1]}
    return found, [a for a in ARCHITECTURES if a["debian"] in carried]


def main(args):
    usage = ("usage: python3 -m ramsoak_tools.artefacts "
             "folder|source|image|sbom VERSION | static|deb|rpm VERSION ARCH | "
             "image-key | names VERSION [ARCH...] | release NAME...")
    whole = {"folder": folder, "source": source, "image": image,
             "sbom": sbom}
    each = {"static": static_tarball, "deb": deb, "rpm": rpm}
    what, rest = (args[0], args[1:]) if args else (None, [])
    try:
        if what in whole and len(rest) == 1:
            print(whole[what](rest[0]))
        elif what in each and len(rest) == 2:
            print(each[what](architecture(rest[1]), rest[0]))
        elif what == "image-key" and not rest:
            print(IMAGE_KEY)
        elif what == "names" and rest:
            arches = [architecture(a) for a in rest[1:]] or RELEASED
            print("\n".join(names(rest[0], arches)))
        elif what == "release" and rest:
            version, arches = release_of(rest)
            if version is None:
                sys.exit("artefacts: no source tarball with its SBOM "
                         "among " + " ".join(rest))
            print("\n".join([version] + [a["debian"] for a in arches]))
        else:
            sys.exit(usage)
    except (KeyError, ValueError) as e:
        sys.exit("artefacts: %s" % e.args[0])


if __name__ == "__main__":
    main(sys.argv[1:])
