# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The built programs: for the build's processor, installed where the
install rules say and removed by the README's uninstall, and, linked
statically, running with nothing else."""
import os

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import PROGRAMS, ROOT
from ramsoak_tools.shell import sh

# What readelf says of a program for each processor: its machine, its
# word size and its byte order.
HEADERS = {
    "x86_64": ("Advanced Micro Devices X86-64", "ELF64", "little endian"),
    "aarch64": ("AArch64", "ELF64", "little endian"),
    "armv7l": ("ARM", "ELF32", "little endian"),
    "i686": ("Intel 80386", "ELF32", "little endian"),
    "ppc64le": ("PowerPC64", "ELF64", "little endian"),
    "s390x": ("IBM S/390", "ELF64", "big endian"),
    "riscv64": ("RISC-V", "ELF64", "little endian"),
}
INSTALLED = ["bin/ramsoak", "bin/ramsoak-quiet",
             "share/man/man1/ramsoak.1.gz", "share/man/man1/ramsoak-quiet.1.gz",
             "share/doc/ramsoak/LICENSE"]


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_programs_are_for_the_builds_processor(build, program):
    header = dict(line.strip().split(":", 1) for line in sh(
        "readelf", "-h", build.program(program)).stdout.splitlines()[1:])
    machine, word, order = HEADERS[build.processor]
    assert header["Machine"].strip() == machine
    assert header["Class"].strip() == word
    assert header["Data"].strip().endswith(order)


@pytest.fixture(scope="session")
def installed(build, scratch):
    prefix = os.path.join(scratch, build.name + "-prefix")
    sh("cmake", "--install", build.path, "--prefix", prefix)
    return prefix


@pytest.mark.parametrize("path", INSTALLED)
def test_the_install_puts_each_file_in_place(installed, path):
    assert os.path.isfile(os.path.join(installed, path))


def tree(top):
    return sorted(os.path.relpath(os.path.join(folder, name), top)
                  for folder, folders, files in os.walk(top)
                  for name in folders + files)


def test_the_readmes_uninstall_leaves_the_prefix_as_it_was(build, scratch):
    # A prefix whose shared folders hold others' files already.
    prefix = os.path.join(scratch, build.name + "-uninstalled")
    for path in ("bin/other", "share/man/man1/other.1.gz",
                 "share/doc/other/README"):
        os.makedirs(os.path.dirname(os.path.join(prefix, path)),
                    exist_ok=True)
        open(os.path.join(prefix, path), "w").close()
    before = tree(prefix)
    sh("cmake", "--install", build.path, "--prefix", prefix)
    assert tree(prefix) != before
    # As written, with this prefix and build folder put in.
    script = docs.script("README.md", "lists every file it put in place")
    script = script.replace("/usr/local", prefix).replace(
        "build/", os.path.join(build.path, ""))
    sh("bash", "-ec", script, cwd=ROOT)
    assert tree(prefix) == before


def test_a_static_ramsoak_runs_with_no_target_root(build):
    if not build.static:
        pytest.skip("%s is not a static build" % build.name)
    r = build.run(build.program("ramsoak"), "3")
    assert r.stdout == "".join("Allocated %d MB\n" % i for i in (1, 2, 3))
