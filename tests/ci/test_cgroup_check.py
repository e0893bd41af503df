# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The image step's check of the cgroup tree, on a tree of folders made
here: it names a group a runtime or the suite left behind, and stays
quiet about the groups other programs make and remove meanwhile, as they
do on a busy host."""
import os

import pytest

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh

# Groups there before the step, on cgroup v1 and v2 alike.
BEFORE = ["memory", "memory/system.slice", "memory/user.slice",
          "system.slice/cron.service", "libpod_parent"]

CASES = [
    ("another program's group comes", ["memory/backup.scope"], [], []),
    ("another program's group goes", [], ["system.slice/cron.service"], []),
    ("podman's container is left", ["libpod_parent/libpod-0123abcd"], [],
     ["libpod_parent/libpod-0123abcd"]),
    ("conmon is left", ["libpod_parent/conmon"], [], ["libpod_parent/conmon"]),
    ("the suite's containerd namespace is left",
     ["memory/ramsoak-image-42", "memory/ramsoak-image-42/soak"], [],
     ["memory/ramsoak-image-42", "memory/ramsoak-image-42/soak"]),
    ("a build's test suite holds a memory group meanwhile",
     ["memory/ramsoak-test-42"], [], []),
    ("a systemd-run container scope is left",
     ["system.slice/docker-0123abcd.scope"], [],
     ["system.slice/docker-0123abcd.scope"]),
]


@pytest.mark.parametrize("made, removed, named", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_the_check_names_what_runtimes_leave_and_only_that(
        tmp_path, made, removed, named):
    for group in BEFORE:
        os.makedirs(tmp_path / group, exist_ok=True)
    script = ('. scripts/lib.sh && before="$(cgroup_tree)" && '
              'for g in $MADE; do mkdir -p "$RAMSOAK_CGROUP_ROOT/$g"; done && '
              'for g in $REMOVED; do rmdir "$RAMSOAK_CGROUP_ROOT/$g"; done && '
              'cgroups_left_behind "$before"')
    done = sh("bash", "-c", script, cwd=ROOT, env=dict(
        os.environ, RAMSOAK_CGROUP_ROOT=str(tmp_path), MADE=" ".join(made),
        REMOVED=" ".join(removed)))
    assert done.stdout.split() == [str(tmp_path / g) for g in named]
