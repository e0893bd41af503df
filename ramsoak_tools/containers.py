# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""podman's command line for this machine, as container/podman-settings
gives it to the scripts, so that the suites and the scripts run podman
alike."""
import fcntl
import os
import shlex
import shutil
import subprocess

from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import QUERY


# scripts/private-state's lock: runs hold it shared while their
# namespaces cover the folders it makes private, and the last one, which
# can take it exclusive, removes the folders listed in it.
PRIVATE_STATE_LOCK = "/run/ramsoak-private-state.lock"


def made_by_private_state():
    """The folders that runs of scripts/private-state going on have made
    on the machine, and the last of them will remove."""
    try:
        with open(PRIVATE_STATE_LOCK) as f:
            return set(f.read().split())
    except FileNotFoundError:
        return set()


def give_up_folders(made):
    """The folders MADE on the machine (deepest first) removed once no
    run of scripts/private-state covers them, as its own are: at once if
    none runs, else by the last of them to end.  Removed under a run's
    mount, a folder would take that run's tmpfs with it."""
    while True:
        fd = os.open(PRIVATE_STATE_LOCK, os.O_WRONLY | os.O_APPEND |
                     os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_SH)
            if not os.path.exists(PRIVATE_STATE_LOCK) or not \
                    os.path.samestat(os.fstat(fd), os.stat(PRIVATE_STATE_LOCK)):
                continue
            fcntl.flock(fd, fcntl.LOCK_UN)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                os.write(fd, "".join(d + "\n" for d in made).encode())
                return
            if not os.path.samestat(os.fstat(fd), os.stat(PRIVATE_STATE_LOCK)):
                continue
            for folder in made:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
            os.remove(PRIVATE_STATE_LOCK)
            return
        finally:
            os.close(fd)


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
