# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""keeping_container_state (scripts/lib.sh), which the image and release
steps run under, on a /run and a cgroup tree of the case's own: a
neighbour's runtime writing the shared state and making its groups
while the run goes on is no concern of it; what the run's own
containers leave there fails it, named, and its groups go; and a failed
command is still checked and cleaned after before the step fails,
naming the command's status too.  So do the socket folders that gpg
keeps in /run/user/UID/gnupg for the GnuPG homes the run lists as its
own, and that folder, where the run made it; a neighbour's socket
folder, made meanwhile or there before, stays, and so does a folder of
them that was there before."""
import glob
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from ramsoak_tools import cgroups
from ramsoak_tools.containers import (give_up_folders, made_by_private_state,
                                      podman_command)
from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import DAEMON, QUERY, STOP, wait_until

pytestmark = pytest.mark.root

# In a mount namespace of its own, with /run a tmpfs of its own, so that
# nothing here touches the machine's.  The neighbour writes from outside
# the run's namespace, as its runtime would, once the run has begun and
# before it ends; then what is left is listed.
SCRIPT = r'''
mount -t tmpfs tmpfs /run
. scripts/lib.sh
(
	# At most 30 s, should the run never begin.
	for _ in $(seq 600); do [ -e "$WORK/begun" ] && break; sleep 0.05; done
	for entry in $NEIGHBOUR_STATE; do
		mkdir -p "/run/$entry"
		echo '{}' >"/run/$entry/state.json"
	done
	for group in $NEIGHBOUR_GROUPS; do
		mkdir -p "$RAMSOAK_CGROUP_ROOT/$group"
	done
	touch "$WORK/written"
) &
# Under set -e, as .ci/run runs its steps, and not in a list, where
# bash would ignore it.
(set -e; keeping_container_state bash -c '
	touch "$WORK/begun"
	for _ in $(seq 600); do [ -e "$WORK/written" ] && break; sleep 0.05; done
	'"$COMMAND") >"$WORK/out" 2>"$WORK/err"
echo "status $?"
wait
for entry in $NEIGHBOUR_STATE; do
	[ -e "/run/$entry/state.json" ] && echo "kept /run/$entry"
done
for group in $NEIGHBOUR_GROUPS $OWN_GROUPS; do
	[ -d "$RAMSOAK_CGROUP_ROOT/$group" ] && echo "kept group $group"
done
true
'''

# What the command does, in the run's namespace: lists what it makes,
# as the image suite does, and leaves it, or not.
LISTS_ITS_NAMESPACE = 'echo ramsoak-image-9 >>"$RAMSOAK_OWN_CONTAINERS"; '
# Past scripts/private-state, in a folder still the machine's (podman's
# /run/libpod; its /run/containers, /run/runc and /run/containerd are
# the run's own).
LEAVES_SHARED_STATE = 'mkdir -p /run/libpod/ramsoak-image-9/soak; '
LEAVES_A_GROUP = ('mkdir -p "$RAMSOAK_CGROUP_ROOT/$RAMSOAK_CGROUP_PARENT/'
                  'libpod-abc123"; ')
NEIGHBOUR_STATE = ("runc/feed0123 containerd/io.containerd.runtime.v2.task/"
                   "default/feed4567")
NEIGHBOUR_GROUPS = "libpod_parent/libpod-feed0123 libpod_parent/conmon"

CASES = [
    # name, command, status, stderr holds, stdout holds, what is kept
    ("a neighbour's containers come and stay, the run's went",
     LISTS_ITS_NAMESPACE + "exit 0", 0, [],
     ["hold nothing of the run's own", "no cgroup of the run's own is left"],
     ["kept /run/runc/feed0123",
      "kept /run/containerd/io.containerd.runtime.v2.task/default/feed4567",
      "kept group libpod_parent/libpod-feed0123",
      "kept group libpod_parent/conmon"]),
    ("the run leaves a container's shim state and group",
     LISTS_ITS_NAMESPACE + LEAVES_SHARED_STATE + LEAVES_A_GROUP + "exit 0", 1,
     ["the run's own containers changed the shared state: "
      "/run/libpod/ramsoak-image-9 /run/libpod/ramsoak-image-9/soak",
      "the run left these cgroups behind: {root}/ramsoak_run_5 "
      "{root}/ramsoak_run_5/libpod-abc123"],
     [],
     ["kept /run/runc/feed0123",
      "kept /run/containerd/io.containerd.runtime.v2.task/default/feed4567",
      "kept group libpod_parent/libpod-feed0123",
      "kept group libpod_parent/conmon"]),
    ("a failed command that left a group and shim state",
     LISTS_ITS_NAMESPACE + LEAVES_SHARED_STATE + LEAVES_A_GROUP + "exit 3", 1,
     ["failed with status 3",
      "the run's own containers changed the shared state: "
      "/run/libpod/ramsoak-image-9",
      "the run left these cgroups behind: {root}/ramsoak_run_5 "
      "{root}/ramsoak_run_5/libpod-abc123"],
     [], ["kept /run/runc/feed0123",
          "kept /run/containerd/io.containerd.runtime.v2.task/default/"
          "feed4567",
          "kept group libpod_parent/libpod-feed0123",
          "kept group libpod_parent/conmon"]),
    ("a failed command that left nothing",
     LISTS_ITS_NAMESPACE + "exit 3", 1, ["failed with status 3"],
     ["hold nothing of the run's own", "no cgroup of the run's own is left"],
     ["kept /run/runc/feed0123",
      "kept /run/containerd/io.containerd.runtime.v2.task/default/feed4567",
      "kept group libpod_parent/libpod-feed0123",
      "kept group libpod_parent/conmon"]),
]


@pytest.mark.parametrize("command, status, errors, reports, kept",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_check_fails_on_the_runs_own_alone_and_after_a_failed_command(
        tmp_path, command, status, errors, reports, kept):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("private-state's namespace needs root and unshare")
    tree = tmp_path / "cgroups"
    for group in ("memory", "libpod_parent"):
        os.makedirs(tree / group)
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              SCRIPT, cwd=ROOT, timeout=QUERY, env=dict(
                  os.environ, WORK=str(tmp_path), COMMAND=command,
                  RAMSOAK_CGROUP_ROOT=str(tree),
                  RAMSOAK_CGROUP_PARENT="ramsoak_run_5",
                  RAMSOAK_OWN_CONTAINERS="",
                  NEIGHBOUR_STATE=NEIGHBOUR_STATE,
                  NEIGHBOUR_GROUPS=NEIGHBOUR_GROUPS,
                  OWN_GROUPS="ramsoak_run_5/libpod-abc123 ramsoak_run_5"))
    out = (tmp_path / "out").read_text()
    err = (tmp_path / "err").read_text()
    assert done.stdout.splitlines() == ["status %d" % status] + kept, err
    for error in errors:
        assert error.format(root=tree) in err
    for report in reports:
        assert report in out
    if status:
        assert err.splitlines()[-1].startswith("bash: ")


# The run, with real containers on the machine's own /run and cgroups:
# its command starts a container of its own, from a storage of its own,
# under its cgroup parent, and waits for the neighbour's to be up; then
# removes its own, or leaves it.
REAL = r'''
. scripts/lib.sh
keeping_container_state bash -c '
	. scripts/lib.sh
	scratch_podman "$STORAGES/own"
	parent="/$RAMSOAK_CGROUP_PARENT"
	[ ! -d /run/systemd/system ] || parent="$RAMSOAK_CGROUP_PARENT.slice"
	"${podman[@]}" run -d --name own --network none --no-hosts \
	    --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 \
	    --cgroup-parent "$parent" --cidfile "$WORK/own.cid" \
	    --rootfs "$WORK/rootfs" /usr/bin/sleep 600 >/dev/null
	cat "$WORK/own.cid" >>"$RAMSOAK_OWN_CONTAINERS"
	touch "$WORK/begun"
	for _ in $(seq 1200); do [ -e "$WORK/written" ] && break; sleep 0.05; done
	[ -n "$LEAVE" ] && exit
	"${podman[@]}" rm -f -t 0 own >/dev/null
	reset_podman
	# What podman keeps of the parent, as the session of a suite removes it.
	find /sys/fs/cgroup -maxdepth 3 -depth -type d \
	    \( -name "$RAMSOAK_CGROUP_PARENT" -o -path "*/$RAMSOAK_CGROUP_PARENT/*" \
	    -o -name "$RAMSOAK_CGROUP_PARENT.slice" \
	    -o -path "*/$RAMSOAK_CGROUP_PARENT.slice/*" \) \
	    -exec rmdir {} + 2>/dev/null || true'
'''


def rootfs(path):
    """A root holding sleep and the libraries it loads, and nothing
    else: no image is needed."""
    program = shutil.which("sleep")
    libraries = [word for word in sh("ldd", program).stdout.split()
                 if word.startswith("/")]
    for source in [program] + libraries:
        target = str(path) + source
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.realpath(source), target)
    return str(path)


def processes_in(group):
    try:
        with open(os.path.join(group, "cgroup.procs")) as f:
            return [int(pid) for pid in f.read().split()]
    except OSError:
        return []


@pytest.mark.parametrize("leave", [False, True],
                         ids=["the run removes its own",
                              "the run leaves its own"])
def test_a_neighbours_container_during_the_run_is_untouched_and_no_concern(
        tmp_path, leave):
    tools = ["unshare", "podman"] + ([] if cgroups.V2 else ["runc"])
    if os.geteuid() != 0 or not all(shutil.which(t) for t in tools):
        pytest.skip("real containers need root and %s" % " ".join(tools))
    rootfs(tmp_path / "rootfs")
    # podman takes no run root longer than 50 characters.
    storages = tempfile.mkdtemp(prefix="ramsoak-")
    # The neighbour: another user's podman, with a storage of its own,
    # outside the run's namespace, as anyone may run one meanwhile.
    neighbour = podman_command(os.path.join(storages, "neighbour"))
    # What the neighbour's runtimes make of the machine's /run: runc's
    # folder, and netavark's, which no flag moves.
    shared = ["/run/containers/networks", "/run/containers", "/run/runc"]
    # A folder a private-state run of another step made is not the
    # machine's: that run may end first, and fail to remove it while
    # the neighbour's folder is in it, so it is given up here too.
    had = {folder for folder in shared if os.path.isdir(folder)} - \
        made_by_private_state()
    parent = "ramsoak_run_case_%d" % os.getpid()
    groups_before = {g for g in cgroup_dirs()}
    run = subprocess.Popen(
        ["bash", "-c", REAL], cwd=ROOT, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, env=dict(
            os.environ, WORK=str(tmp_path), STORAGES=storages,
            LEAVE="1" if leave else "",
            RAMSOAK_CGROUP_PARENT=parent))
    try:
        assert wait_until(lambda: (tmp_path / "begun").exists()
                          or run.poll() is not None, DAEMON)
        done = sh(*neighbour, "run", "-d", "--name", "neighbour",
                  "--network", "none", "--no-hosts",
                  "--ulimit", "nofile=1024:1024",
                  "--ulimit", "nproc=1024:1024",
                  "--rootfs", str(tmp_path / "rootfs"),
                  "/usr/bin/sleep", "600", check=False)
        assert done.returncode == 0, done.stderr
        started = done.stdout.strip()
        pid = sh(*neighbour, "inspect", "--format", "{{.State.Pid}}",
                 "neighbour").stdout.strip()
        (tmp_path / "written").touch()
        out, err = run.communicate(timeout=QUERY)
        # The neighbour goes on past the run's end, as it was.
        assert sh(*neighbour, "inspect", "--format",
                  "{{.State.Running}} {{.State.Pid}}",
                  "neighbour").stdout.split() == ["true", pid]
        if not cgroups.V2:
            assert os.path.exists("/run/runc/%s/state.json" % started)
        if leave:
            own = (tmp_path / "own.cid").read_text().strip()
            assert run.returncode == 1, out + err
            assert "the run left these cgroups behind: " in err
            assert "libpod-%s" % own in err.splitlines()[-1]
            assert started not in err
        else:
            assert run.returncode == 0, out + err
            assert "no cgroup of the run's own is left" in out
            assert "hold nothing of the run's own" in out
    finally:
        if run.poll() is None:
            run.kill()
            run.wait(timeout=STOP)
        sh(*neighbour, "rm", "-f", "-t", "0", "neighbour", check=False)
        sh(*neighbour, "system", "reset", "--force", check=False)
        shutil.rmtree(storages, ignore_errors=True)
        # What the run left of its own, which the check could not
        # remove while it ran, and what the neighbour made.
        for group in sorted(set(cgroup_dirs()) - groups_before, key=len,
                            reverse=True):
            for pid in processes_in(group):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            assert wait_until(lambda: not processes_in(group), DAEMON)
            try:
                os.rmdir(group)
            except OSError:
                pass
        give_up_folders([f for f in shared if f not in had])


def cgroup_dirs():
    """The groups of the run's case and of podman's default parent, where
    the neighbour's go, in every hierarchy."""
    tops = [cgroups.ROOT] if cgroups.V2 else \
        [t.rstrip("/") for t in glob.glob(cgroups.ROOT + "/*/")]
    found = []
    for top in tops:
        for name in os.listdir(top):
            if name.startswith(("ramsoak_run_case_", "libpod_parent",
                                "machine.slice")):
                found += [walked for walked, _, _ in
                          os.walk(os.path.join(top, name))]
    return found



# In a mount namespace of its own, with /run a tmpfs of its own that has
# a /run/user/UID, as a machine with logins has, so that gpg keeps the
# sockets of a home there.  Where THERE_BEFORE is set, the folder of
# socket folders and a neighbour's are there before the run; where
# MEANWHILE is, a neighbour makes one while it goes on.  The run's own
# home is made and closed by ramsoak_tools.gnupg, as the release suite
# does, but for what LEAVES leaves; then what is left is listed.
GNUPG_SCRIPT = r"""
mount -t tmpfs tmpfs /run
mkdir -m 0755 /run/user
mkdir -m 0700 "/run/user/$(id -u)"
folders="/run/user/$(id -u)/gnupg"
if [ -n "$THERE_BEFORE" ]; then
	mkdir -m 0700 "$folders" "$folders/d.neighbourbefore"
fi
. scripts/lib.sh
(set -e; keeping_container_state bash -c '
	python3 -c "$HOME_OF_ITS_OWN"
	[ -z "$MEANWHILE" ] || mkdir -p "$0/d.neighbourmeanwhile"
	' "$folders") >"$WORK/out" 2>"$WORK/err"
echo "status $?"
find "$folders" -maxdepth 1 2>/dev/null | sort | sed 's/^/kept /'
true
"""

# The run's home: listed as its own and its agent started; then closed,
# the block of socket_folders_kept around it all, but for what LEAVES
# leaves out.  Its socket folder goes to WORK/own.
HOME_OF_ITS_OWN = r"""
import os
from ramsoak_tools import gnupg
from ramsoak_tools.shell import sh

work, leaves = os.environ["WORK"], os.environ["LEAVES"]


def run():
    home = os.path.join(work, "home")
    os.makedirs(home, mode=0o700)
    gnupg.own(home)
    with open(os.path.join(work, "own"), "w") as f:
        f.write(gnupg.socket_folder(home))
    sh("gpgconf", "--homedir", home, "--launch", "gpg-agent")
    if leaves == "its socket folder":
        sh("gpgconf", "--homedir", home, "--kill", "all")
    elif leaves != "its agent":
        gnupg.close(home)


if leaves == "the folder of them":
    run()
else:
    with gnupg.socket_folders_kept():
        run()
"""

FOLDERS = "/run/user/%d/gnupg" % os.getuid()
GNUPG_CASES = [
    # name, there before, made meanwhile, what the run leaves, status,
    # stderr holds, what is kept
    ("the run closes its home where there was no folder of them",
     False, False, "", 0, [], []),
    ("the run closes its home beside a neighbour's made meanwhile",
     False, True, "", 0, [],
     [FOLDERS, FOLDERS + "/d.neighbourmeanwhile"]),
    ("the run closes its home beside a folder of them there before",
     True, True, "", 0, [],
     [FOLDERS, FOLDERS + "/d.neighbourbefore",
      FOLDERS + "/d.neighbourmeanwhile"]),
    ("the run leaves its home's socket folder",
     False, False, "its socket folder", 1,
     ["the run left gpg's socket folders behind: {own} " + FOLDERS], []),
    ("the run leaves its home's agent running",
     False, False, "its agent", 1,
     ["private-state: ending what the command left: ",
      "the run left gpg's socket folders behind: {own} " + FOLDERS], []),
    ("the run leaves its home's socket folder beside a neighbour's",
     False, True, "its socket folder", 1,
     ["the run left gpg's socket folders behind: {own}\n"],
     [FOLDERS, FOLDERS + "/d.neighbourmeanwhile"]),
    ("the run leaves its home's socket folder where one was before",
     True, False, "its socket folder", 1,
     ["the run left gpg's socket folders behind: {own}\n"],
     [FOLDERS, FOLDERS + "/d.neighbourbefore"]),
    ("the run leaves the folder of them it made",
     False, False, "the folder of them", 1,
     ["the run left gpg's socket folders behind: " + FOLDERS + "\n"], []),
    ("the run leaves no folder of them that was there before",
     True, False, "the folder of them", 0, [],
     [FOLDERS, FOLDERS + "/d.neighbourbefore"]),
]


@pytest.mark.parametrize(
    "before, meanwhile, leaves, status, errors, kept",
    [c[1:] for c in GNUPG_CASES], ids=[c[0] for c in GNUPG_CASES])
def test_the_check_fails_on_the_runs_own_gpg_socket_folders_alone(
        tmp_path, before, meanwhile, leaves, status, errors, kept):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("private-state's namespace needs root and unshare")
    if not shutil.which("gpgconf") or not shutil.which("gpg-agent"):
        pytest.skip("the case needs gpgconf and gpg-agent")
    tree = tmp_path / "cgroups"
    os.makedirs(tree)
    done = sh("unshare", "--mount", "--propagation", "private", "bash", "-c",
              GNUPG_SCRIPT, cwd=ROOT, timeout=QUERY, env=dict(
                  os.environ, WORK=str(tmp_path),
                  HOME_OF_ITS_OWN=HOME_OF_ITS_OWN, LEAVES=leaves,
                  THERE_BEFORE="1" if before else "",
                  MEANWHILE="1" if meanwhile else "",
                  RAMSOAK_CGROUP_ROOT=str(tree),
                  RAMSOAK_CGROUP_PARENT="ramsoak_run_5",
                  RAMSOAK_OWN_CONTAINERS=""))
    out = (tmp_path / "out").read_text()
    err = (tmp_path / "err").read_text()
    own = (tmp_path / "own").read_text()
    # The run's home had its sockets in the folder of them.
    assert os.path.dirname(own) == FOLDERS, own
    assert done.stdout.splitlines() == \
        ["status %d" % status] + ["kept " + k for k in kept], err
    for error in errors:
        assert error.format(own=own) in err + "\n", err
    if not status:
        assert "no socket folder of gpg's of the run's own is left" in out
