# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""ramsoak_tools.gnupg.apart on a /run of the case's own: a command that
makes a GnuPG home, starts its agent and removes the home, as podman
does to verify a simple signature and dnf to check a key, leaves no
socket folder in /run/user/UID/gnupg; where there is no /run/user/UID,
gpg keeps the sockets in the home, and the command runs as given."""
import os
import shutil

import pytest

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import QUERY

pytestmark = pytest.mark.root

# The machine's /run as the case makes it, then the command run apart,
# then what is left below /run/user.
SCRIPT = r'''
mount -t tmpfs tmpfs /run
mkdir -m 0755 /run/user
[ -z "$RUNTIME" ] || mkdir -m 0700 "/run/user/$(id -u)"
python3 -c "$APART"
find /run/user -mindepth 1 | sort
'''

APART = r'''
import os
from ramsoak_tools import gnupg
from ramsoak_tools.shell import sh

command = ["sh", "-ec", 'home="$(mktemp -d)"; '
           'gpgconf --homedir "$home" --launch gpg-agent; '
           'gpgconf --homedir "$home" --kill all; rm -rf "$home"']
apart = gnupg.apart(*command)
print("as given" if apart == command else "apart")
sh(*apart)
'''

CASES = [
    # name, a /run/user/UID, how the command runs, what is left
    ("with a /run/user/UID", True, "apart", ["/run/user/%d" % os.getuid()]),
    ("without one", False, "as given", []),
]


@pytest.mark.parametrize("runtime, runs, left", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_a_command_apart_leaves_no_socket_folder_of_its_homes(
        runtime, runs, left):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("the case's /run needs root and unshare")
    if not shutil.which("gpgconf") or not shutil.which("gpg-agent"):
        pytest.skip("the case needs gpgconf and gpg-agent")
    done = sh("unshare", "--mount", "--propagation", "private", "bash",
              "-ec", SCRIPT, cwd=ROOT, timeout=QUERY, env=dict(
                  os.environ, APART=APART, RUNTIME="1" if runtime else ""))
    assert done.stdout.splitlines() == [runs] + left, done.stderr
