# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""podman's command line for this machine, as container/podman-settings
gives it to the scripts, so that the suites and the scripts run podman
alike."""
import os
import subprocess

from ramsoak_tools.project import ROOT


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
        capture_output=True, text=True).stdout
    return [w for w in out.split("\0") if w]
