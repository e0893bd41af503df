# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The packaging page's table of other architectures is ARCHITECTURES as
a user reads it: a row for each architecture but amd64, with the cross
compiler and emulator its row names; and every reader of the file, in
the shell, CMake and Python, takes each column by its name, so that the
columns in another order read the same."""
import os
import re
import shutil

import pytest

from ramsoak_tools import docs
from ramsoak_tools.project import ARCHITECTURES, ROOT
from ramsoak_tools.shell import sh


def table():
    page = docs.page("packaging.md")
    rows = re.findall(r"^\| `(\w+)` \| (.+?) \| `(.+?)` \| `(.+?)` \|",
                      page, re.M)
    return {arch: (processor, compiler, emulator)
            for arch, processor, compiler, emulator in rows}


def test_the_table_has_a_row_for_each_other_architecture():
    assert sorted(table()) == sorted(
        a["debian"] for a in ARCHITECTURES if a["debian"] != "amd64")


@pytest.mark.parametrize("arch", [a for a in ARCHITECTURES
                                  if a["debian"] != "amd64"],
                         ids=lambda a: a["debian"])
def test_each_row_names_its_processor_compiler_and_emulator(arch):
    processor, compiler, emulator = table()[arch["debian"]]
    assert processor.split(",")[0] == arch["uname"]
    assert compiler == "g++-" + arch["triplet"]
    assert emulator == "qemu-%s-static" % arch["qemu"]


# Each reader of ARCHITECTURES, as a command run in a tree that holds
# it and the file: what it makes of every row.
READERS = {
    "lib.sh": ["bash", "-c", '. scripts/lib.sh && for a in $(architectures); '
               'do for n in uname rpm triplet qemu platform; do '
               'printf "%s " "$(arch_name "$a" $n)"; done; echo "$a"; done; '
               'architectures released | xargs'],
    "project.py": ["python3", "-c", "from ramsoak_tools.project import "
                   "ARCHITECTURES as A; print(sorted(sorted(a.items()) "
                   "for a in A))"],
    "architectures.cmake": ["cmake", "-P", "cmake/print.cmake"],
}
PRINT_CMAKE = """include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
foreach(arch amd64 arm64 armhf riscv64)
  ramsoak_architecture(a debian ${arch})
  message("${a_debian} ${a_uname} ${a_rpm} ${a_triplet} ${a_qemu}")
endforeach()
ramsoak_architecture(a uname armv7l)
message("${a_debian} ${a_FOUND}")
"""


def tree_with(folder, columns):
    """The readers in FOLDER, beside an ARCHITECTURES of the same rows
    with its columns in the order COLUMNS."""
    for path in ("scripts/lib.sh", "ramsoak_tools/project.py",
                 "ramsoak_tools/__init__.py", "ramsoak_tools/waiting.py",
                 "cmake/architectures.cmake", "packaging/description"):
        os.makedirs(os.path.join(folder, os.path.dirname(path)),
                    exist_ok=True)
        shutil.copy(os.path.join(ROOT, path), os.path.join(folder, path))
    with open(os.path.join(folder, "VERSION"), "w") as f:
        f.write("1.0.0\n")
    with open(os.path.join(folder, "cmake", "print.cmake"), "w") as f:
        f.write(PRINT_CMAKE)
    names = list(ARCHITECTURES[0])
    with open(os.path.join(folder, "ARCHITECTURES"), "w") as f:
        f.write("# a comment\n" + " ".join(columns) + "\n")
        for a in ARCHITECTURES:
            f.write("  ".join(a[c] for c in columns) + "\n")
    assert sorted(columns) == sorted(names)
    return folder


def test_every_reader_takes_each_column_by_its_name(tmp_path):
    names = list(ARCHITECTURES[0])
    as_is = tree_with(str(tmp_path / "as-is"), names)
    turned = tree_with(str(tmp_path / "turned"), names[::-1])
    for reader, command in READERS.items():
        # CMake's messages go to standard error.
        seen = [(lambda done: done.stdout + done.stderr)(
            sh(*command, cwd=tree)) for tree in (as_is, turned)]
        assert "aarch64" in seen[0], (reader, seen[0])
        assert seen[0] == seen[1], reader
