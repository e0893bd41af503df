# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Configuring and building the project, as scripts/lib.sh's
configure_build does for the shell."""
import subprocess

from ramsoak_tools.project import ROOT


def configure_build(build_dir, *args, **kw):
    """Configures and builds the project in BUILD_DIR with the cmake
    arguments; kw goes to subprocess.run (cwd, env, stdout)."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir,
                    "--no-warn-unused-cli", *args], check=True, **kw)
    subprocess.run(["cmake", "--build", build_dir, "-j"], check=True, **kw)
