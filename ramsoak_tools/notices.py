# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What a static program of ours holds besides our own code, and the
notices that must go with it: the C library (libc.a and its start
files) and GCC's runtime support (libgcc, libgcc_eh and its start
files), from the very Debian packages the compiler links them from.

    python3 -m ramsoak_tools.notices CXX DEST
    python3 -m ramsoak_tools.notices --linked CXX
    python3 -m ramsoak_tools.notices --inputs CXX FILE

writes into DEST the full texts of the licences (LGPL-2.1, GPL-3 and the
GCC Runtime Library Exception), each part's Debian copyright file
(glibc.copyright, libgcc.copyright), and SOURCES: which packages and
versions were linked, where their source is, and where ours is, to
relink; or prints what `linked` finds, as JSON; or writes into FILE
what the notices are made of besides our tree (the packages, their
versions, and a hash of each file copied), only where that differs from
what FILE holds, so that a build remakes the notices once a package
they describe changes, and only then.  A static build writes the
notices for its RPM, container/build takes them for the image, and the
release's SBOM reads what is linked, so that all say the same.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from ramsoak_tools import artefacts
from ramsoak_tools.project import VERSION
from ramsoak_tools.waiting import QUERY

COMMON_LICENSES = "/usr/share/common-licenses"

# Each part linked in: the archive the compiler names, what it is, its
# licence as an SPDX expression, and the texts that licence needs.
PARTS = (
    ("libc.a", "glibc", "the GNU C Library", "LGPL-2.1-or-later",
     ("LGPL-2.1",)),
    ("libgcc.a", "libgcc", "GCC's runtime support library",
     "GPL-3.0-or-later WITH GCC-exception-3.1",
     ("GPL-3", "GCC-exception-3.1")),
)

# The exception's text, as the copyright file of GCC's packages holds it.
EXCEPTION_START = "GCC RUNTIME LIBRARY EXCEPTION"
EXCEPTION_END = "requirements of the license of GCC."


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True,
                          text=True, timeout=QUERY).stdout.strip()


def package_of(path):
    """The Debian package that installed a file, its version and
    architecture, and its source package and version."""
    package = run("dpkg", "-S", path).split(":")[0]
    fields = run("dpkg-query", "-W", "-f=${Version}\t${Architecture}\t"
                 "${source:Package}\t${source:Version}", package).split("\t")
    return dict(zip(("package", "version", "arch", "source",
                     "source_version"), [package] + fields))


def purl(name, version, arch):
    return "pkg:deb/debian/%s@%s?arch=%s" % (
        name, version.replace("+", "%2B").replace(":", "%3A"), arch)


def linked(cxx):
    """The parts a static program built by CXX holds, each a dict: name,
    what, license, texts, archive_path (the archive linked from),
    archive_sha256, package, version, arch, source, source_version,
    purl, source_purl, copyright."""
    found = []
    for archive, name, what, spdx, texts in PARTS:
        path = os.path.realpath(run(cxx, "-print-file-name=" + archive))
        if not os.path.isabs(path) or not os.path.exists(path):
            sys.exit("notices: %s has no %s" % (cxx, archive))
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        part = dict(name=name, what=what, license=spdx, texts=texts,
                    archive_path=path, archive_sha256=digest,
                    **package_of(path))
        part["purl"] = purl(part["package"], part["version"], part["arch"])
        part["source_purl"] = purl(part["source"], part["source_version"],
                                   "source")
        part["copyright"] = "/usr/share/doc/%s/copyright" % part["package"]
        found.append(part)
    return found


def exception_text(copyright_file):
    with open(copyright_file) as f:
        text = f.read()
    start = text.find(EXCEPTION_START)
    end = text.find(EXCEPTION_END, start)
    if start < 0 or end < 0:
        sys.exit("notices: %s holds no GCC Runtime Library Exception"
                 % copyright_file)
    return text[start:end + len(EXCEPTION_END)] + "\n"


def sources_text(parts, version):
    lines = [
        "The programs ramsoak and ramsoak-quiet of this artefact are linked",
        "statically with the parts below, built and packaged by Debian.",
        "Each is given with the binary package it was linked from, and",
        "the source package that package was built from.",
        "",
    ]
    for p in parts:
        lines += [
            "%s (%s)" % (p["name"], p["what"]),
            "  licence:        %s; its texts: %s" % (
                p["license"], ", ".join(p["texts"])),
            "  linked from:    %s %s (%s)" % (
                p["package"], p["version"], p["arch"]),
            "  source package: %s %s" % (p["source"], p["source_version"]),
            "  its source:     apt-get source %s=%s, from a Debian mirror"
            % (p["source"], p["source_version"]),
            "                  or Debian's snapshot archive, which keeps "
            "every version",
            "  notices:        %s.copyright, Debian's copyright file of %s"
            % (p["name"], p["package"]),
            "",
        ]
    lines += [
        "ramsoak's own source, under the MIT licence (LICENSE), is the",
        "source tarball %s of the same release as this"
        % artefacts.source(version),
        "artefact, listed in its SHA256SUMS.  To relink the programs with",
        "another build of these libraries, build it with the libraries in",
        "the compiler's search path:",
        "",
        "  cmake -S . -B build -DRAMSOAK_STATIC=ON && cmake --build build",
        "",
    ]
    return "\n".join(lines)


def copies(parts):
    """Each file of the notices but SOURCES, by its name there, and the
    file it is made from: each part's copyright file, and its licence's
    texts from common-licenses, but the GCC exception, which is cut out
    of libgcc's copyright file."""
    for p in parts:
        yield p["name"] + ".copyright", p["copyright"]
        for text in p["texts"]:
            yield text, (p["copyright"] if text == "GCC-exception-3.1"
                         else os.path.join(COMMON_LICENSES, text))


def write_notices(cxx, dest):
    parts = linked(cxx)
    os.makedirs(dest, exist_ok=True)
    for name, made_from in copies(parts):
        target = os.path.join(dest, name)
        if name == "GCC-exception-3.1":
            with open(target, "w") as f:
                f.write(exception_text(made_from))
        else:
            shutil.copyfile(made_from, target)
    with open(os.path.join(dest, "SOURCES"), "w") as f:
        f.write(sources_text(parts, VERSION))


def inputs(cxx):
    """What the notices of a build by CXX are made of besides our tree:
    each part's packages and versions, as SOURCES names them, and each
    file copied, by its hash."""
    parts = linked(cxx)
    lines = [" ".join(p[k] for k in ("name", "package", "version", "arch",
                                     "source", "source_version"))
             for p in parts]
    for made_from in dict.fromkeys(path for _, path in copies(parts)):
        with open(made_from, "rb") as f:
            lines.append("%s %s" % (hashlib.sha256(f.read()).hexdigest(),
                                    made_from))
    return "\n".join(lines) + "\n"


def write_inputs(cxx, path):
    """inputs(CXX) into PATH, where it differs from what PATH holds: its
    time then moves only when they change."""
    text = inputs(cxx)
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def spdx_expression(parts, own="MIT"):
    """The licence of a static program: ours and each part's."""
    terms = [own] + [p["license"] for p in parts]
    return " AND ".join(terms)


def problems(texts, label):
    """What is missing from, or disagrees in, the notices of an artefact
    (TEXTS: each file's name and text) and its licences label: the full
    licence texts, each package's copyright file, and SOURCES naming
    the packages, their source and ours."""
    found = []

    def need(ok, what):
        if not ok:
            found.append(what)
    need("GNU LESSER GENERAL PUBLIC LICENSE\n" in texts.get("LGPL-2.1", "")
         and "Version 2.1, February 1999" in texts["LGPL-2.1"],
         "the full text of LGPL-2.1")
    need("GNU GENERAL PUBLIC LICENSE\n" in texts.get("GPL-3", "")
         and "Version 3, 29 June 2007" in texts["GPL-3"],
         "the full text of GPL-3")
    need(texts.get("GCC-exception-3.1", "").startswith(
        "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1, 31 March 2009")
         and texts["GCC-exception-3.1"].rstrip().endswith(EXCEPTION_END),
         "the full text of the GCC Runtime Library Exception 3.1")
    sources = texts.get("SOURCES", "")
    licences = re.findall(r"^  licence: +([^;]+);", sources, re.M)
    need(label == spdx_expression([{"license": x} for x in licences]),
         "a label that names the licences SOURCES gives: %r" % label)
    linked_from = re.findall(r"^  linked from: +(\S+) (\S+) ", sources, re.M)
    need([p.split("-")[0] for p, _ in linked_from] == ["libc6", "libgcc"],
         "SOURCES naming the C library's and libgcc's packages")
    for part in PARTS:
        need(len(texts.get(part[1] + ".copyright", "")) > 1000,
             "the copyright file of " + part[1])
    need(len(re.findall(r"^  source package: +\S+ \S+$", sources, re.M))
         == len(PARTS), "each part's source package and version")
    need(artefacts.source(VERSION) in sources,
         "where ramsoak's own source is")
    return found


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--linked":
        json.dump(linked(sys.argv[2]), sys.stdout, indent=2, sort_keys=True)
        sys.stdout.write("\n")
    elif len(sys.argv) == 4 and sys.argv[1] == "--inputs":
        write_inputs(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3:
        write_notices(sys.argv[1], sys.argv[2])
    else:
        sys.exit("usage: python3 -m ramsoak_tools.notices CXX DEST | "
                 "--linked CXX | --inputs CXX FILE")
