# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the VM's run of the image suite leaves to the host's: only the
cgroup_blind cases, and only for the runtimes named as tested
elsewhere."""
import os
import sys

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh


def collected(elsewhere):
    env = dict(os.environ, RAMSOAK_RUNTIMES_TESTED_ELSEWHERE=elsewhere,
               PYTHONDONTWRITEBYTECODE="1")
    done = sh(sys.executable, "-m", "pytest", "--collect-only", "-q",
              "tests/image", cwd=ROOT, env=env)
    return {line for line in done.stdout.splitlines() if "::" in line}


def test_only_the_blind_cases_of_the_named_runtimes_are_left_out():
    every = collected("")
    kept = collected("podman containerd")
    left_out = every - kept
    assert left_out
    assert not [c for c in left_out if "[docker" in c]
    assert all("[podman" in c or "[containerd" in c for c in left_out)
    # Whatever the memory cgroup decides stays, for every runtime.
    for runtime in ("podman", "docker", "containerd"):
        case = ("tests/image/test_runtime.py::test_a_run_far_above_the_"
                "memory_limit_is_oom_killed[%s]" % runtime)
        assert case in kept
    assert ("tests/image/test_runtime.py::test_ramsoak_5_prints_five_lines_"
            "and_exits_0[podman]") in left_out
