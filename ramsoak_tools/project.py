# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The project's facts as its Python reads them: its folder, its
version, the scripts it calls, and each architecture's names."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))

with open(os.path.join(ROOT, "VERSION")) as f:
    VERSION = f.read().strip()

PROGRAMS = ("ramsoak", "ramsoak-quiet")

# The tool for Debian's packages, mirrors and clean roots.
DEBIAN_ROOTS = os.path.join(ROOT, "scripts", "debian-roots")
# skopeo, leaving no cache of its own on the machine.
SKOPEO = (os.path.join(ROOT, "scripts", "skopeo-scratch"),)

# Each architecture as the kernel names it (uname -m) and as Debian does.
DEBIAN_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}
MACHINE = {debian: machine for machine, debian in DEBIAN_ARCH.items()}


def debian_arch(name):
    """Debian's name of an architecture named either way."""
    return name if name in MACHINE else DEBIAN_ARCH[name]
