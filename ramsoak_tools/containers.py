# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""podman's command line for this machine, as container/podman-settings
gives it to the scripts, so that the suites and the scripts run podman
alike."""
import os
import shlex
import shutil
import subprocess

from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import QUERY


def podman_command(storage=None):
    """The podman command line of container/podman-settings, for the
    storage RAMSOAK_PODMAN_ROOT names, or for the folder STORAGE: one that
    keeps all it makes there, so that a run leaves nothing in the
    machine's."""
    env = dict(os.environ)
    if storage:
        env["RAMSOAK_PODMAN_ROOT"] = storage
    out = subprocess.run(
        ["bash", "-c", '. container/podman-settings && '
         'printf "%s\\0" "${podman[@]}"'], cwd=ROOT, env=env, check=True,
        capture_output=True, text=True, timeout=QUERY).stdout
    return [w for w in out.split("\0") if w]


def podman_shim(bin_dir, storage):
    """A podman in BIN_DIR, to put first on PATH, that runs this machine's
    podman with podman_command(STORAGE): for commands of the docs that
    call podman by name; its path."""
    os.makedirs(bin_dir, exist_ok=True)
    shim = os.path.join(bin_dir, "podman")
    command = podman_command(storage)
    # The machine's podman by its path: the shim is the one PATH finds.
    command[0] = shutil.which(command[0])
    with open(shim, "w") as f:
        f.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(
            shlex.quote(word) for word in command))
    os.chmod(shim, 0o755)
    return shim
