# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""A GnuPG home of a run's own, and the folder of its agents' sockets.

Wherever /run/user/UID exists, gpg keeps the sockets of a home that is
not the user's default one in a folder of their own below
/run/user/UID/gnupg, which it makes, with that folder too, the first
time it looks for an agent there, even to end one; ending the agents
leaves them.  So each home a run makes is listed as the run's own, for
the shared-state check (own_names in scripts/lib.sh), and closed by
ending its agents and removing that folder; the folder of folders goes
at the end where the run made it."""
import contextlib
import os

from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import QUERY


def socket_folders():
    """The folder gpg keeps the socket folders of this user's homes in."""
    return "/run/user/%d/gnupg" % os.getuid()


def socket_folder(home):
    """The folder gpg keeps HOME's sockets in: below socket_folders(),
    which it makes now, else HOME itself."""
    return sh("gpgconf", "--homedir", home, "--list-dirs", "socketdir",
              timeout=QUERY).stdout.strip()


def own(home):
    """HOME, with its socket folder listed as the run's own in
    RAMSOAK_OWN_CONTAINERS, where it is not in HOME."""
    folder = socket_folder(home)
    listed = os.environ.get("RAMSOAK_OWN_CONTAINERS")
    if listed and os.path.dirname(folder) == socket_folders():
        with open(listed, "a") as f:
            f.write(os.path.basename(folder) + "\n")
    return home


def close(home):
    """HOME's agents ended, and their socket folder removed."""
    for action in (("--kill", "all"), ("--remove-socketdir",)):
        sh("gpgconf", "--homedir", home, *action, check=False,
           timeout=QUERY)


@contextlib.contextmanager
def socket_folders_kept():
    """socket_folders() as it was before the block: removed after it
    where it was not there and nothing is left in it; a folder that was
    there before stays."""
    had = os.path.isdir(socket_folders())
    try:
        yield
    finally:
        if not had:
            try:
                os.rmdir(socket_folders())
            except OSError:
                pass


def apart(*cmd):
    """CMD, to be run with a /run/user/UID of its own, where there is
    one and this is root: the homes it makes and removes, as
    containers/image makes one for each signature it verifies, then
    keep their socket folders there, and they go with it."""
    runtime = os.path.dirname(socket_folders())
    if os.geteuid() != 0 or not os.path.isdir(runtime):
        return list(cmd)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o mode=0700 tmpfs "$0" && exec "$@"', runtime,
            *cmd]
