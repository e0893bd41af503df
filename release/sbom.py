# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The software bill of materials of a release, CycloneDX 1.6 JSON:

    python3 -m release.sbom RELEASE_DIR BUILD:ARCH=LINKED... > ramsoak-VERSION.cdx.json

It names ramsoak, every artefact in RELEASE_DIR with its hash, the
programs inside each (read out of the artefact itself) with theirs, and
what each program links in: the C library and GCC's runtime support, as
the Debian packages and versions that the compiler of its build linked
them from, with their source packages, licences and package URLs.  Each
LINKED is what `notices.py --linked` printed for one build, BUILD
`static` (the tarballs, RPMs and image) or `deb` (the Debian packages),
of one architecture.  The same release gives the same bytes: the time is
SOURCE_DATE_EPOCH, and the serial number is made from the artefacts'
hashes.
"""
import datetime
import gzip
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import uuid

from ramsoak_tools import artefacts, notices
from ramsoak_tools.waiting import QUERY
from ramsoak_tools.project import PROGRAMS, SUMMARY, VERSION, architecture


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    with open(path, "rb") as f:
        return sha256(f.read())


def hashes(digest):
    return [{"alg": "SHA-256", "content": digest}]


def programs_in_tar(tar, prefix=""):
    """Each program's path and bytes in a tar archive."""
    found = {}
    for member in tar.getmembers():
        name = member.name.lstrip("./")
        if member.isfile() and os.path.basename(name) in PROGRAMS \
                and "/bin/" in "/" + name:
            found[prefix + name] = tar.extractfile(member).read()
    return found


def programs_in_deb(path):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                          capture_output=True, timeout=QUERY).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return programs_in_tar(tar)


def programs_in_rpm(path):
    """The programs of an RPM, which keeps them in /usr/bin."""
    with tempfile.TemporaryDirectory() as scratch:
        cpio = subprocess.run(["rpm2cpio", os.path.abspath(path)],
                              check=True, capture_output=True,
                              timeout=QUERY).stdout
        subprocess.run(["cpio", "-idm", "--quiet"] +
                       ["./usr/bin/" + p for p in PROGRAMS],
                       input=cpio, check=True, cwd=scratch, timeout=QUERY)
        found = {}
        for program in PROGRAMS:
            with open(os.path.join(scratch, "usr", "bin", program), "rb") as f:
                found["usr/bin/" + program] = f.read()
        return found


def images_in_oci(path):
    """Each image of an OCI archive: its architecture (by Debian's name),
    manifest digest, licences label and programs."""
    with tarfile.open(path) as archive:
        def blob(digest):
            return archive.extractfile(
                "blobs/" + digest.replace(":", "/")).read()

        def manifests(descriptors):
            for d in descriptors:
                body = json.loads(blob(d["digest"]))
                if "manifests" in body:
                    yield from manifests(body["manifests"])
                else:
                    yield d, body
        index = json.loads(archive.extractfile("index.json").read())
        images = []
        for descriptor, manifest in manifests(index["manifests"]):
            config = json.loads(blob(manifest["config"]["digest"]))
            files = {}
            for layer in manifest["layers"]:
                data = blob(layer["digest"])
                if data[:2] == b"\x1f\x8b":
                    data = gzip.decompress(data)
                with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                    files.update(image_programs(tar))
            platform = "/".join(filter(None, (config["architecture"],
                                              config.get("variant"))))
            images.append(dict(
                arch=architecture(platform)["debian"],
                digest=descriptor["digest"],
                label=config.get("config", {}).get("Labels", {}).get(
                    "org.opencontainers.image.licenses"),
                files=files))
        return images


def image_programs(tar):
    """An image's programs lie at its root, not under bin/."""
    return {m.name.lstrip("./"): tar.extractfile(m).read()
            for m in tar.getmembers()
            if m.isfile() and m.name.lstrip("./") in PROGRAMS}


class bom:
    def __init__(self, version, parts_by_build):
        self.version = version
        self.parts = parts_by_build
        self.components = []
        self.dependencies = []

    def part_ref(self, part):
        return part["purl"]

    def program(self, owner, path, data, arch, build="static"):
        ref = "%s#%s" % (owner, path)
        parts = self.parts[build, arch]
        self.dependencies.append({"ref": ref, "dependsOn": sorted(
            self.part_ref(p) for p in parts)})
        return {"type": "file", "bom-ref": ref, "name": path,
                "version": self.version, "hashes": hashes(sha256(data)),
                "licenses": [{"expression": notices.spdx_expression(parts)}],
                "properties": [{"name": "ramsoak:architecture",
                                "value": arch}]}

    def artefact(self, path, kind, arch=None, purl=None, programs=None,
                 extra=None, build="static"):
        name = os.path.basename(path)
        component = {"type": kind, "bom-ref": name, "name": name,
                     "version": self.version,
                     "hashes": hashes(file_sha256(path))}
        if purl:
            component["purl"] = purl
        if programs:
            component["components"] = [
                self.program(name, p, programs[p], arch, build)
                for p in sorted(programs)]
        component.update(extra or {})
        self.components.append(component)
        return component

    def part_components(self):
        seen = {}
        for build, arch in sorted(self.parts):
            for p in self.parts[build, arch]:
                seen[p["purl"]] = {
                    "type": "library", "bom-ref": self.part_ref(p),
                    "name": p["package"], "version": p["version"],
                    "description": "%s, linked in from %s" % (
                        p["what"], os.path.basename(p["archive_path"])),
                    "licenses": [{"expression": p["license"]}],
                    "purl": p["purl"],
                    "hashes": hashes(p["archive_sha256"]),
                    "pedigree": {"ancestors": [{
                        "type": "library", "name": p["source"],
                        "version": p["source_version"],
                        "purl": p["source_purl"]}]},
                    "properties": [{"name": "ramsoak:architecture",
                                    "value": arch}]}
        return [seen[k] for k in sorted(seen)]

    def document(self, epoch, artefact_hashes):
        serial = uuid.uuid5(uuid.NAMESPACE_URL, "ramsoak:%s:%s" % (
            self.version, ",".join(sorted(artefact_hashes))))
        when = datetime.datetime.fromtimestamp(
            epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        return {
            "bomFormat": "CycloneDX", "specVersion": "1.6",
            "serialNumber": "urn:uuid:%s" % serial, "version": 1,
            "metadata": {
                "timestamp": when,
                "tools": {"components": [{
                    "type": "application", "name": "release/sbom.py",
                    "version": self.version}]},
                "component": {
                    "type": "application", "bom-ref": "ramsoak",
                    "name": "ramsoak", "version": self.version,
                    "description": SUMMARY,
                    "licenses": [{"license": {"id": "MIT"}}],
                    "purl": "pkg:generic/ramsoak@%s" % self.version}},
            "components": self.components + self.part_components(),
            "dependencies": [{"ref": "ramsoak", "dependsOn": sorted(
                c["bom-ref"] for c in self.components)}]
            + sorted(self.dependencies, key=lambda d: d["ref"])
            + [{"ref": p["purl"]} for p in
               sorted({p["purl"]: p for a in self.parts.values()
                       for p in a}.values(), key=lambda p: p["purl"])],
        }


def main(release, linked):
    version = VERSION
    parts = {}
    for key, path in linked.items():
        with open(path) as f:
            parts[tuple(key.split(":", 1))] = json.load(f)
    b = bom(version, parts)
    made = []
    for name in sorted(os.listdir(release)):
        path = os.path.join(release, name)
        if not os.path.isfile(path):
            continue
        what, arch = artefacts.kind(name, version)
        if what == "source":
            b.artefact(path, "file", extra={
                "description": "the source",
                "licenses": [{"license": {"id": "MIT"}}]})
        elif what == "static":
            with tarfile.open(path) as tar:
                b.artefact(path, "file", arch["debian"],
                           programs=programs_in_tar(tar))
        elif what == "deb":
            b.artefact(path, "file", arch["debian"],
                       programs=programs_in_deb(path),
                       purl="pkg:deb/ramsoak/ramsoak@%s?arch=%s"
                       % (version, arch["debian"]), build="deb")
        elif what == "rpm":
            b.artefact(path, "file", arch["debian"],
                       programs=programs_in_rpm(path),
                       purl="pkg:rpm/ramsoak/ramsoak@%s-1?arch=%s"
                       % (version, arch["rpm"]))
        elif what == "image":
            images = []
            for image in images_in_oci(path):
                ref = "%s#%s" % (name, image["arch"])
                images.append({
                    "type": "container", "bom-ref": ref,
                    "name": "ramsoak", "version": version,
                    "hashes": hashes(image["digest"].split(":", 1)[1]),
                    "purl": "pkg:oci/ramsoak@%s?arch=%s" % (
                        image["digest"].replace(":", "%3A"), image["arch"]),
                    "licenses": [{"expression": image["label"]}],
                    "components": [
                        b.program(ref, p, image["files"][p], image["arch"])
                        for p in sorted(image["files"])]})
            b.artefact(path, "file", extra={"components": images})
        else:
            continue
        made.append(file_sha256(path))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    json.dump(b.document(epoch, made), sys.stdout, indent=2, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: python3 -m release.sbom RELEASE_DIR BUILD:ARCH=LINKED...")
    main(sys.argv[1], dict(a.split("=", 1) for a in sys.argv[2:]))
