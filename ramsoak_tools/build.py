# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Configuring and building the project, as scripts/lib.sh's
configure_build does for the shell, and a copy of its tree to build
elsewhere."""
import os
import shutil
import subprocess

from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import BUILD, CONFIGURE, QUERY


def configure_build(build_dir, *args, **kw):
    """Configures and builds the project in BUILD_DIR with the cmake
    arguments; kw goes to subprocess.run (cwd, env, stdout), and a
    timeout given there bounds each of the two steps."""
    timeout = kw.pop("timeout", None)
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir,
                    "--no-warn-unused-cli", *args], check=True,
                   timeout=timeout or CONFIGURE, **kw)
    subprocess.run(["cmake", "--build", build_dir, "-j"], check=True,
                   timeout=timeout or BUILD, **kw)


def source_tree(folder):
    """The files git tracks, as they stand in the working tree, copied to
    FOLDER: a tree without .git, as a source tarball unpacks, that a test
    may change and build without touching the checkout."""
    tracked = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"],
                             check=True, capture_output=True,
                             text=True, timeout=QUERY).stdout.split("\0")
    for name in filter(None, tracked):
        path = os.path.join(ROOT, name)
        if not os.path.lexists(path):
            continue  # removed in the working tree, not yet in git
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(path, target, follow_symlinks=False)
    return folder
