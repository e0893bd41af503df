# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""scripts/private-state on a /run of the case's own: the folders it
makes there for a run go with the run, also when the run is stopped and
a process of it outlives the command, which would otherwise write into
the machine's own /run once they had gone."""
import os
import shutil

import pytest

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh

pytestmark = pytest.mark.root

# In a mount namespace of its own, with /run a tmpfs of its own, so that
# nothing here touches the machine's.
SCRIPT = r'''
mount -t tmpfs tmpfs /run
scripts/private-state bash -c "$COMMAND" </dev/null >/dev/null 2>&1 &
run=$!
if [ -n "$STOP" ]; then
	sleep 0.5
	kill -TERM "$run"
fi
wait "$run" && echo "status 0" || echo "status $?"
# Longer than the leftover waits before it writes.
sleep 2
[ ! -e /run/containers ] || echo "left: $(find /run/containers | xargs)"
'''

CASES = [
    ("a stopped run whose child ignores SIGTERM",
     '(trap "" TERM; sleep 1; mkdir -p /run/containers/networks) & '
     'sleep 60', True, 143),
    ("a run that ends before its child",
     '(sleep 1; mkdir -p /run/containers/networks) & sleep 0.3', False, 0),
]


@pytest.mark.parametrize("command, stop, status", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_a_runs_folders_go_once_nothing_of_it_can_write_there(
        command, stop, status):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("private-state's namespace needs root and unshare")
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              SCRIPT, cwd=ROOT, timeout=60, env=dict(
                  os.environ, COMMAND=command, STOP="1" if stop else ""))
    assert done.stdout.splitlines() == ["status %d" % status]
