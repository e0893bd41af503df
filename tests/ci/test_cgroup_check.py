# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The image step's check of the cgroup tree, on a tree of folders made
here: it names a group the run left behind, below its own cgroup parent
or named for what it listed as its own, and stays quiet about the groups
other programs make and remove meanwhile, as they do on a busy host, a
neighbour's containers among them."""
import os

import pytest

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh

# Groups there before the step, on cgroup v1 and v2 alike.
BEFORE = ["memory", "memory/system.slice", "memory/user.slice",
          "system.slice/cron.service", "libpod_parent"]
# The run's own cgroup parent, as keeping_container_state names it.
PARENT = "ramsoak_run_7"
# What the run listed as its own: a pod's ID, and its containerd
# namespace.
LISTED = ["0123abcd", "ramsoak-image-42"]

CASES = [
    ("another program's group comes", ["memory/backup.scope"], [], []),
    ("another program's group goes", [], ["system.slice/cron.service"], []),
    ("the run's podman container is left",
     ["%s/libpod-4567cdef" % PARENT], [],
     [PARENT, "%s/libpod-4567cdef" % PARENT]),
    ("the run's conmon is left", ["%s/conmon" % PARENT], [],
     [PARENT, "%s/conmon" % PARENT]),
    ("the run's pod is left below podman's default parent",
     ["libpod_parent/0123abcd", "libpod_parent/0123abcd/conmon"], [],
     ["libpod_parent/0123abcd", "libpod_parent/0123abcd/conmon"]),
    ("the suite's containerd namespace is left",
     ["memory/ramsoak-image-42", "memory/ramsoak-image-42/soak"], [],
     ["memory/ramsoak-image-42", "memory/ramsoak-image-42/soak"]),
    ("a build's test suite holds a memory group meanwhile",
     ["memory/ramsoak-test-42"], [], []),
    ("the run's systemd scope is left",
     ["memory/%s.slice/docker-89abcdef.scope" % PARENT], [],
     ["memory/%s.slice" % PARENT,
      "memory/%s.slice/docker-89abcdef.scope" % PARENT]),
    ("a neighbour's podman container and its conmon come",
     ["libpod_parent/libpod-feedbeef", "libpod_parent/conmon"], [], []),
    ("a neighbour's pod comes", ["libpod_parent/0123abcdef99"], [], []),
    ("a neighbour's systemd-run container scope comes",
     ["system.slice/docker-0123abcd1.scope"], [], []),
    ("another run's parent, whose name begins as this one's",
     ["%s0/libpod-4567cdef" % PARENT, "ramsoak-image-421"], [], []),
]


@pytest.mark.parametrize("made, removed, named", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_the_check_names_what_runtimes_leave_and_only_that(
        tmp_path, made, removed, named):
    for group in BEFORE:
        os.makedirs(tmp_path / group, exist_ok=True)
    listed = tmp_path / "own"
    listed.write_text("".join(name + "\n" for name in LISTED))
    script = ('. scripts/lib.sh && before="$(cgroup_tree)" && '
              'for g in $MADE; do mkdir -p "$RAMSOAK_CGROUP_ROOT/$g"; done && '
              'for g in $REMOVED; do rmdir "$RAMSOAK_CGROUP_ROOT/$g"; done && '
              'cgroups_left_behind "$before"')
    done = sh("bash", "-c", script, cwd=ROOT, env=dict(
        os.environ, RAMSOAK_CGROUP_ROOT=str(tmp_path),
        RAMSOAK_CGROUP_PARENT=PARENT, RAMSOAK_OWN_CONTAINERS=str(listed),
        MADE=" ".join(made), REMOVED=" ".join(removed)))
    assert done.stdout.split() == [str(tmp_path / g) for g in named]
