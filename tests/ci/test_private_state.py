# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""scripts/private-state on a /run of the case's own: the folders it
makes there for a run go with the run, also when the run is stopped and
a process of it outlives the command, which would otherwise write into
the machine's own /run once they had gone; they stay where a process of
it will not end.  Runs started together, or one while another goes on,
share them: none fails for another's, none loses its own while another
ends, none ends another's command for a leftover of its own, and the
last to end leaves /run as it was.  container/build, given a podman
storage of the caller's own, runs itself under it, and leaves the
machine neither podman's blob cache nor netavark's state, nor changes
the machine's own."""
import os
import shutil
import tempfile

import pytest

from ramsoak_tools.build import source_tree
from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import BUILD, QUERY

pytestmark = pytest.mark.root

# In a mount namespace of its own, with /run a tmpfs of its own, so that
# nothing here touches the machine's.  /run/mount is mount's own, which
# it writes as it mounts.
STATE = r'''
mount -t tmpfs tmpfs /run
state() {
	find /run -mindepth 1 -path /run/mount -prune -o -printf '%p %y %T@\n' |
	    sort
}
left() {
	[ "$(state)" = "$1" ] ||
	    echo "left: $(find /run -mindepth 1 -path /run/mount -prune -o -print | sort | xargs)"
}
'''

SCRIPT = STATE + r'''
before="$(state)"
$AS scripts/private-state bash -c "$COMMAND" </dev/null >/dev/null &
run=$!
if [ -n "$STOP" ]; then
	sleep 0.5
	kill -TERM "$run"
fi
wait "$run" && echo "status 0" || echo "status $?"
# Longer than the leftover waits before it writes.
sleep 2
left "$before"
[ ! -s "$WORK/pid" ] || kill -KILL "$(cat "$WORK/pid")"
'''

# A process that will not end: one of another user's, and a
# private-state that may not signal another user's (CAP_KILL).
HOLD = "setpriv --bounding-set -kill"

CASES = [
    ("a stopped run whose child ignores SIGTERM",
     '(trap "" TERM; sleep 1; mkdir -p /run/containers/networks) & '
     'sleep 60', "", True, 143, [], "ending what the command left: "),
    ("a run that ends before its child",
     '(sleep 1; mkdir -p /run/containers/networks) & sleep 0.3',
     "", False, 0, [], "ending what the command left: "),
    ("a stopped run one of whose processes will not end",
     'setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 & '
     'echo $! >"$WORK/pid"; sleep 60', HOLD, True, 143,
     ["left: /run/containerd /run/containers /run/runc"],
     " would not end; keeping /run/containers /run/runc /run/containerd\n"),
]


def needs_namespaces():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("private-state's namespace needs root and unshare")


@pytest.mark.parametrize("command, prefix, stop, status, left, says",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_runs_folders_go_once_nothing_of_it_can_write_there(
        command, prefix, stop, status, left, says, tmp_path):
    needs_namespaces()
    if prefix and not shutil.which("setpriv"):
        pytest.skip("the case needs setpriv")
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              SCRIPT, cwd=ROOT, timeout=QUERY, env=dict(
                  os.environ, COMMAND=command, WORK=str(tmp_path), AS=prefix,
                  STOP="1" if stop else ""))
    assert done.stdout.splitlines() == ["status %d" % status] + left, \
        done.stderr
    assert says in done.stderr


# Runs of private-state at once, in the same second: SHORT of them, that
# each write a file and end after half a second, and AHEAD seconds after
# them one that writes a file into each folder every tenth of a second
# for 3 s, and then finds them all there, and no other's, in tmpfs
# mounts of its own.  Where MACHINES is set, the machine has folders
# of its own there, which stay as they were.
TOGETHER = STATE + r'''
if [ -n "$MACHINES" ]; then
	mkdir -p /run/containers/networks /run/runc
	echo '{}' >/run/containers/networks/machines.json
fi
before="$(state)"
short='echo short >/run/containers/short-$$ && sleep 0.5'
long='for i in $(seq 30); do
	echo "$i" >/run/containers/long-$i && echo "$i" >/run/runc/long-$i || exit 1
	sleep 0.1
done
mountpoint -q /run/containers && mountpoint -q /run/runc &&
    [ "$(ls /run/containers | xargs)" = "$(seq -f long-%g 30 | sort | xargs)" ] &&
    [ "$(ls /run/runc | xargs)" = "$(seq -f long-%g 30 | sort | xargs)" ]'
shorts=()
for _ in $(seq "$SHORT"); do
	scripts/private-state bash -c "$short" </dev/null >&2 &
	shorts+=($!)
done
sleep "$AHEAD"
scripts/private-state bash -c "$long" </dev/null >&2 &
long=$!
for run in "${shorts[@]}"; do
	wait "$run" && echo "short 0" || echo "short $?"
done
wait "$long" && echo "long 0" || echo "long $?"
left "$before"
'''

RUNS = [
    ("two started together", 1, 0, False),
    ("the run that made the folders ending first", 1, 0.2, False),
    ("five started together", 4, 0, False),
    ("beside the machine's own folders", 2, 0.2, True),
]


@pytest.mark.parametrize("short, ahead, machines", [r[1:] for r in RUNS],
                         ids=[r[0] for r in RUNS])
def test_runs_at_once_share_the_folders_and_the_last_removes_them(
        short, ahead, machines):
    needs_namespaces()
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              TOGETHER, cwd=ROOT, timeout=QUERY, env=dict(
                  os.environ, SHORT=str(short), AHEAD=str(ahead),
                  MACHINES="1" if machines else ""))
    assert done.stdout.splitlines() == ["short 0"] * short + ["long 0"], \
        done.stderr


# Rounds of eight runs, each started within a tenth of a second of the
# round's first and lasting up to a third of a second, each finding at
# its end its own file alone in tmpfs mounts of its own: as one run's
# namespace goes, the kernel may give its number to a new run's, whose
# command the first, still looking for its leftovers, must not take for
# one of them.
CHURN = STATE + r'''
run='echo "$$" >/run/containers/own && sleep "$0" && mountpoint -q /run/containers &&
    mountpoint -q /run/runc && [ "$(ls /run/containers)" = own ]'
for _ in $(seq "$ROUNDS"); do
	runs=()
	for _ in $(seq 8); do
		(sleep "0.0$((RANDOM % 10))"
		exec scripts/private-state bash -c "$run" "0.$((RANDOM % 30))") </dev/null &
		runs+=($!)
	done
	for pid in "${runs[@]}"; do
		wait "$pid" || echo "a run failed with status $?" >&2
	done
done
left ""
'''


def test_runs_in_rounds_end_none_of_each_others_commands():
    needs_namespaces()
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              CHURN, cwd=ROOT, timeout=QUERY,
              env=dict(os.environ, ROUNDS="12"))
    assert done.stdout == "", done.stdout
    assert done.stderr == "", done.stderr


# container/build of a copy of the tree, with a podman storage of the
# case's own, on a /run of the case's own and a /var/lib overlaid for
# the case, whose /var/lib/containers is a tmpfs of the case's own: so
# that it starts empty, or with the machine's folders where MACHINES is
# set, and nothing of the machine's is touched.  What it is after the
# build is then listed beside what it was before.
BUILD_STATE = STATE + r"""
mount -t overlay overlay \
    -o "lowerdir=/var/lib,upperdir=$WORK/upper,workdir=$WORK/work" /var/lib
mkdir -p /var/lib/containers
mount -t tmpfs tmpfs /var/lib/containers
if [ -n "$MACHINES" ]; then
	mkdir -p /run/containers/networks /var/lib/containers/cache
	echo '{}' >/run/containers/networks/machines.json
	echo machines >/var/lib/containers/cache/machines
fi
shared() {
	state
	find /var/lib/containers -printf '%p %y %T@\n' | sort
}
before="$(shared)"
RAMSOAK_PODMAN_ROOT="$STORAGE" "$TREE/container/build" \
    </dev/null >"$WORK/build.log" 2>&1 && echo "status 0" || echo "status $?"
[ "$(shared)" = "$before" ] ||
    echo "left: $(diff <(echo "$before") <(shared) | sed -n 's/^> //p' |
        awk '{ print $1 }' | xargs)"
# The storage emptied here, where what a reset writes goes with the case.
. scripts/lib.sh
scratch_podman "$STORAGE"
reset_podman
"""

BUILDS = [
    ("where none was", False),
    ("beside the machine's own folders", True),
]


@pytest.mark.parametrize("machines", [b[1] for b in BUILDS],
                         ids=[b[0] for b in BUILDS])
def test_container_build_with_a_storage_of_its_own_leaves_no_shared_state(
        tmp_path, machines):
    needs_namespaces()
    if not all(shutil.which(tool) for tool in ("podman", "cmake", "git")):
        pytest.skip("container/build needs podman, cmake and git")
    tree = source_tree(str(tmp_path / "tree"))
    os.makedirs(tmp_path / "upper")
    os.makedirs(tmp_path / "work")
    # podman takes no run root longer than 50 characters.
    storage = tempfile.mkdtemp(prefix="ramsoak-")
    try:
        done = sh("unshare", "--mount", "--propagation", "private", "bash",
                  "-ec", BUILD_STATE, cwd=ROOT, timeout=BUILD, env=dict(
                      os.environ, WORK=str(tmp_path), TREE=tree,
                      STORAGE=storage, MACHINES="1" if machines else ""))
    finally:
        shutil.rmtree(storage, ignore_errors=True)
    log = (tmp_path / "build.log").read_text()
    assert done.stdout.splitlines() == ["status 0"], \
        done.stdout + done.stderr + log[-3000:]
    assert "container: build-container/" in log, log[-3000:]
