# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The image in the container runtimes users have, after container/build.

One suite for every host and runtime: each case runs under podman,
Docker and containerd's ctr wherever that runtime is here, and skips
with the reason where it is not.  Run it with container/test, here or
on the modern host of vm/run.

Every run has a block limit: an OOM case's is far above its memory limit
but bounded, so that a limit that silently does not apply still ends the
run within bounds.  Whatever a case makes (containers, pods, images
loaded for the run, cgroups, a binfmt registration) is removed at the
end, also when it fails.
"""
import glob
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
with open(os.path.join(ROOT, "VERSION")) as f:
    VERSION = f.read().strip()
IMAGE = "localhost/ramsoak:" + VERSION
ARCHIVE = os.path.join(ROOT, "build-container",
                       "ramsoak-%s.oci.tar" % VERSION)
RUN_ID = "ramsoak-test-%d" % os.getpid()
CGROUP = "/sys/fs/cgroup"
CGROUP_V2 = os.path.exists(CGROUP + "/cgroup.controllers")
# A pod's or container's stop sends SIGTERM, then SIGKILL after the
# grace period; "at once" is well inside it, even under emulation.
GRACE_SECONDS = 30
AT_ONCE_SECONDS = 10


def lines(n):
    return "".join("Allocated %d MB\n" % i for i in range(1, n + 1))


def sh(*cmd, check=True, timeout=120, **kw):
    return subprocess.run(cmd, check=check, timeout=timeout,
                          capture_output=True, text=True, **kw)


# The OOM kills counted for a process's cgroup.  On cgroup v2 a count is
# hierarchical, so an ancestor that outlives the container keeps it; on
# v1 only the container's own group counts, and it goes with the
# container, so it is watched until the process is gone.

def cgroup_of(pid):
    with open("/proc/%d/cgroup" % pid) as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if CGROUP_V2 and controllers == "":
                return CGROUP + path
            if not CGROUP_V2 and "memory" in controllers.split(","):
                return CGROUP + "/memory" + path
    raise AssertionError("no memory cgroup for process %d" % pid)


def oom_kills_in(group):
    name = "memory.events" if CGROUP_V2 else "memory.oom_control"
    try:
        with open(os.path.join(group, name)) as f:
            for line in f:
                key, value = line.split()
                if key == "oom_kill":
                    return int(value)
    except OSError:
        # The group went with its container.
        pass
    return None


def all_oom_kills():
    found = {}
    for group in glob.glob(CGROUP + "/*/") + glob.glob(CGROUP + "/*/*/"):
        kills = oom_kills_in(group.rstrip("/"))
        if kills is not None:
            found[group.rstrip("/")] = kills
    return found


class oom_watch:
    """Counts the OOM kills of a process from start to end."""

    def __init__(self):
        self.before = all_oom_kills() if CGROUP_V2 else {}
        self.seen = 0
        self.group = None

    def follow(self, pid):
        self.group = cgroup_of(pid)
        self.thread = threading.Thread(target=self._watch, args=(pid,))
        self.thread.start()

    def _watch(self, pid):
        while os.path.exists("/proc/%d" % pid):
            kills = oom_kills_in(self.group)
            if kills:
                self.seen = max(self.seen, kills)
            time.sleep(0.001)

    def kills(self):
        self.thread.join()
        counted = self.seen
        for group, before in self.before.items():
            if self.group.startswith(group + "/"):
                after = oom_kills_in(group)
                if after is not None:
                    counted = max(counted, after - before)
        return counted


# The runtimes.  Each starts the image's program the way its users do,
# with no network; `run` waits for the end, `start` returns a handle
# whose process the case can look at, stop and wait for.

class podman_runtime:
    name = "podman"
    has_init = True

    def __init__(self, scratch):
        self.cmd = podman_command()
        self.scratch = scratch
        self.version = sh(*self.cmd, "version", "--format",
                          "{{.Client.Version}}").stdout.strip()
        self.loaded = False
        # The image container/build left, or else the OCI archive, which
        # names it.
        if sh(*self.cmd, "image", "exists", IMAGE, check=False).returncode:
            sh(*self.cmd, "pull", "-q", "oci-archive:" + ARCHIVE)
            self.loaded = True
        self._ulimits()

    def _ulimits(self):
        # podman's default ulimits can lie above this machine's hard
        # limits, where a root without CAP_SYS_RESOURCE may not raise
        # them and runc refuses to start anything.  One process with
        # three open files needs little.
        probe = sh(*self.cmd, "run", "--rm", "--pull", "never", "--network",
                   "none", IMAGE, "0", check=False)
        if probe.returncode and "setting rlimit" in probe.stderr:
            conf = os.path.join(self.scratch, "containers.conf")
            with open(conf, "w") as f:
                f.write('[containers]\ndefault_ulimits = '
                        '["nofile=1024:1024", "nproc=1024:1024"]\n')
            os.environ["CONTAINERS_CONF"] = conf

    def options(self, memory, init, secure, entrypoint, name):
        o = ["--pull", "never", "--network", "none",
             "--label", "ramsoak.test=" + RUN_ID, "--name", name]
        if memory:
            o += ["--memory", memory, "--memory-swap", memory]
        if init:
            o += ["--init"]
        if secure:
            o += ["--read-only", "--cap-drop=ALL",
                  "--security-opt", "no-new-privileges"]
        if entrypoint:
            o += ["--entrypoint", entrypoint]
        return o

    def run(self, args, memory=None, entrypoint=None):
        name = fresh_name()
        r = sh(*self.cmd, "run", "--rm",
               *self.options(memory, False, False, entrypoint, name),
               IMAGE, *(args or []), check=False)
        return r.returncode, r.stdout, r.stderr

    def start(self, args, memory=None, init=False, secure=False,
              entrypoint=None):
        name = fresh_name()
        sh(*self.cmd, "run", "-d",
           *self.options(memory, init, secure, entrypoint, name), IMAGE,
           *args)
        return name

    def running(self, name):
        return sh(*self.cmd, "inspect", "--format", "{{.State.Running}}",
                  name).stdout.strip() == "true"

    def pause(self, name):
        sh(*self.cmd, "pause", name)

    def resume(self, name):
        sh(*self.cmd, "unpause", name)

    def copy_in(self, name, path, dest):
        sh(*self.cmd, "cp", path, name + ":" + dest)

    def exec(self, name, *argv):
        r = sh(*self.cmd, "exec", name, *argv, check=False, timeout=300)
        return r.returncode, r.stdout, r.stderr

    def pid(self, name):
        pid = int(sh(*self.cmd, "inspect", "--format", "{{.State.Pid}}",
                     name).stdout)
        return pid if pid > 0 else None

    def wait(self, name):
        return int(sh(*self.cmd, "wait", name, timeout=300).stdout.split()[0])

    def oom_killed(self, name):
        return sh(*self.cmd, "inspect", "--format", "{{.State.OOMKilled}}",
                  name).stdout.strip() == "true"

    def reports_oom_killed(self):
        # podman 4 on cgroup v1 says false after an OOM kill.
        return CGROUP_V2

    def stop(self, name):
        sh(*self.cmd, "stop", "-t", str(GRACE_SECONDS), name, timeout=120)

    def remove(self, name):
        sh(*self.cmd, "rm", "-f", "-t", "0", name, check=False)

    def close(self):
        ids = sh(*self.cmd, "ps", "-a", "-q", "--filter",
                 "label=ramsoak.test=" + RUN_ID, check=False).stdout.split()
        if ids:
            sh(*self.cmd, "rm", "-f", "-t", "0", *ids, check=False)
        if self.loaded:
            sh(*self.cmd, "rmi", "-f", IMAGE, check=False)


class docker_runtime(podman_runtime):
    name = "docker"

    def __init__(self, scratch):
        self.cmd = ["docker"]
        self.version = sh("docker", "version", "--format",
                          "{{.Server.Version}}").stdout.strip()
        # The OCI archive, as a user pushes it, loaded through skopeo.
        self.loaded = sh("docker", "image", "inspect", IMAGE,
                         check=False).returncode != 0
        if self.loaded:
            sh("skopeo", "copy", "-q", "oci-archive:" + ARCHIVE,
               "docker-daemon:" + IMAGE)

    def reports_oom_killed(self):
        return True


# The runc shim keeps its state below /run/containerd whatever the
# daemon's own state folder says; what this run adds there goes at the
# end, and only that.
CTR_RUN_DIR = "/run/containerd"
CTR_RUN_BEFORE = {top for top, _, _ in os.walk(CTR_RUN_DIR)}


# What ctr grants a container unless told otherwise; it knows no "ALL".
CTR_DEFAULT_CAPABILITIES = [
    "CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_FSETID", "CAP_FOWNER",
    "CAP_MKNOD", "CAP_NET_RAW", "CAP_SETGID", "CAP_SETUID", "CAP_SETFCAP",
    "CAP_SETPCAP", "CAP_NET_BIND_SERVICE", "CAP_SYS_CHROOT", "CAP_KILL",
    "CAP_AUDIT_WRITE"]


class containerd_runtime:
    name = "containerd"
    # ctr has no init of its own to put before the program.
    has_init = False

    def __init__(self, scratch):
        self.ns = RUN_ID
        self.daemon = None
        address = []
        if sh("ctr", "version", check=False).returncode:
            address = ["--address", self._start_daemon(scratch)]
        self.cmd = ["ctr", *address, "-n", self.ns]
        self.version = sh(*self.cmd, "version").stdout \
            .split("Version:")[-1].split()[0]
        sh(*self.cmd, "images", "import", "--platform", "linux/amd64",
           ARCHIVE, timeout=300)
        self.tasks = {}

    def _start_daemon(self, scratch):
        # Where no containerd runs, as on a host without systemd, one of
        # this run's own, with its state in the scratch folder and
        # nothing but what ctr needs.
        home = os.path.join(scratch, "containerd")
        os.makedirs(home)
        address = os.path.join(home, "containerd.sock")
        with open(os.path.join(home, "config.toml"), "w") as f:
            f.write('version = 2\nroot = "%s/root"\nstate = "%s/state"\n'
                    'disabled_plugins = ["io.containerd.grpc.v1.cri"]\n'
                    '[grpc]\n  address = "%s"\n' % (home, home, address))
        self.log = open(os.path.join(home, "log"), "wb")
        self.daemon = subprocess.Popen(
            ["containerd", "--config", home + "/config.toml"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 60
        while sh("ctr", "--address", address, "version",
                 check=False).returncode:
            if self.daemon.poll() is not None or \
                    time.monotonic() > deadline:
                raise AssertionError("containerd did not start: %s" %
                                     open(home + "/log").read()[-2000:])
            time.sleep(0.2)
        return address

    def argv(self, args, memory, secure, entrypoint, name):
        o = ["run", "--rm", "--label", "ramsoak.test=" + RUN_ID]
        if memory:
            o += ["--memory-limit", str(mib(memory) << 20)]
        if secure:
            o += ["--read-only"]
            for cap in CTR_DEFAULT_CAPABILITIES:
                o += ["--cap-drop", cap]
        # ctr takes the whole command line in place of the image's.
        if args is None:
            return [*self.cmd, *o, IMAGE, name]
        return [*self.cmd, *o, IMAGE, name, entrypoint or "/ramsoak", *args]

    def run(self, args, memory=None, entrypoint=None):
        r = sh(*self.argv(args, memory, False, entrypoint, fresh_name()),
               check=False)
        return r.returncode, r.stdout, r.stderr

    def start(self, args, memory=None, init=False, secure=False,
              entrypoint=None):
        assert not init
        name = fresh_name()
        # ctr run waits for its task and ends with its status.
        self.tasks[name] = subprocess.Popen(
            self.argv(args, memory, secure, entrypoint, name),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return name

    def running(self, name):
        return self.tasks[name].poll() is None

    def stop(self, name):
        sh(*self.cmd, "task", "kill", "-s", "SIGTERM", name)

    def pause(self, name):
        sh(*self.cmd, "task", "pause", name)

    def resume(self, name):
        sh(*self.cmd, "task", "resume", name)

    def pid(self, name):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for line in sh(*self.cmd, "task", "ls").stdout.splitlines():
                task, pid, status = line.split()[:3]
                if task == name and status == "RUNNING":
                    return int(pid)
            ctr = self.tasks[name]
            if ctr.poll() is not None:
                raise AssertionError("ctr run ended with %d: %s" % (
                    ctr.returncode, ctr.stderr.read().decode().strip()))
            time.sleep(0.05)
        return None

    def wait(self, name):
        return self.tasks.pop(name).wait(timeout=300)

    def reports_oom_killed(self):
        return False

    def remove(self, name):
        sh(*self.cmd, "task", "kill", "-s", "SIGKILL", name, check=False)
        if name in self.tasks:
            self.wait(name)

    def close(self):
        for name in list(self.tasks):
            self.remove(name)
        for c in sh(*self.cmd, "containers", "ls", "-q",
                    check=False).stdout.split():
            sh(*self.cmd, "task", "kill", "-s", "SIGKILL", c, check=False)
            sh(*self.cmd, "task", "delete", c, check=False)
            sh(*self.cmd, "containers", "rm", c, check=False)
        for i in sh(*self.cmd, "images", "ls", "-q",
                    check=False).stdout.split():
            sh(*self.cmd, "images", "rm", i, check=False)
        sh(*self.cmd, "namespaces", "rm", self.ns, check=False)
        # containerd leaves the namespace's cgroups behind.
        for group in glob.glob(CGROUP + "/" + self.ns) + \
                glob.glob(CGROUP + "/*/" + self.ns):
            try:
                os.rmdir(group)
            except OSError:
                pass
        if self.daemon:
            self.daemon.terminate()
            self.daemon.wait(timeout=60)
            self.log.close()
        made = {top for top, _, _ in os.walk(CTR_RUN_DIR)} - CTR_RUN_BEFORE
        for path in sorted(made, key=len, reverse=True):
            try:
                os.rmdir(path)
            except OSError:
                pass


_names = iter(range(1, 10 ** 6))


def fresh_name():
    return "%s-%d" % (RUN_ID, next(_names))


def mib(quantity):
    return int(quantity.rstrip("mMiI"))


def podman_command():
    # The same command line container/build uses on this machine.
    out = sh("bash", "-c", '. container/podman-settings && '
             'printf "%s\\0" "${podman[@]}"', cwd=ROOT).stdout
    return [w for w in out.split("\0") if w]


def why_not(name):
    if os.geteuid() != 0:
        return "the container tests need root"
    if not os.path.exists(ARCHIVE):
        return "no %s: run container/build first" % ARCHIVE
    if name == "podman":
        if not shutil.which("podman"):
            return "podman is not installed"
    elif name == "docker":
        if not shutil.which("docker") or not shutil.which("skopeo"):
            return "Docker (or skopeo) is not installed"
        if sh("docker", "version", check=False).returncode:
            return "no Docker engine runs here"
    elif name == "containerd":
        if not shutil.which("ctr"):
            return "containerd's ctr is not installed"
        if sh("ctr", "version", check=False).returncode and \
                not shutil.which("containerd"):
            return "no containerd runs here, and none is installed"
    if not os.path.exists(CGROUP + "/memory/memory.limit_in_bytes") and \
            "memory" not in open_or_empty(CGROUP + "/cgroup.controllers"):
        return "no cgroup memory controller here"
    return None


def open_or_empty(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


@pytest.fixture(scope="session")
def scratch():
    # conmon writes a file named oom into its working folder on an OOM
    # kill: keep that out of the source tree.
    work = tempfile.mkdtemp(prefix="ramsoak-container-")
    old = os.getcwd()
    os.chdir(work)
    yield work
    os.chdir(old)
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture(scope="session")
def libpod_cgroups():
    # Without systemd, podman keeps its containers' and monitors' cgroups
    # below libpod_parent in each hierarchy, made on first use and kept.
    # What this run made goes, once its last monitor has left it; what
    # was there before stays.
    def groups():
        found = set()
        for parent in glob.glob(CGROUP + "/libpod_parent") + \
                glob.glob(CGROUP + "/*/libpod_parent"):
            found.update(top for top, _, _ in os.walk(parent))
        return found
    before = groups()
    yield
    for _ in range(5):
        made = sorted(groups() - before, key=len, reverse=True)
        for group in made:
            try:
                os.rmdir(group)
            except OSError:
                pass
        if not groups() - before:
            break
        time.sleep(0.2)


# A host that must prove a runtime names it here; elsewhere a runtime
# that is missing skips.
REQUIRED = os.environ.get("RAMSOAK_REQUIRE_RUNTIMES", "").split()
RUNTIMES = {"podman": podman_runtime, "docker": docker_runtime,
            "containerd": containerd_runtime}


@pytest.fixture(scope="session", params=list(RUNTIMES))
def runtime(request, scratch, libpod_cgroups):
    reason = why_not(request.param)
    if reason and request.param in REQUIRED:
        pytest.fail("%s: %s" % (request.param, reason))
    if reason:
        pytest.skip("%s: %s" % (request.param, reason))
    rt = RUNTIMES[request.param](scratch)
    print("\n%s %s, cgroup v%d" % (rt.name, rt.version, 2 if CGROUP_V2 else 1))
    yield rt
    rt.close()


@pytest.fixture(scope="session")
def podman(scratch, libpod_cgroups):
    reason = why_not("podman")
    if reason:
        pytest.skip(reason)
    rt = podman_runtime(scratch)
    yield rt
    rt.close()


@pytest.fixture
def started(runtime):
    """Starts the image in the runtime; removes what it started."""
    names = []

    def start(*args, **kw):
        name = runtime.start(list(args), **kw)
        names.append(name)
        return name
    yield start
    for name in names:
        runtime.remove(name)


# The cases every runtime runs.

def test_ramsoak_5_prints_five_lines_and_exits_0(runtime):
    assert runtime.run(["5"]) == (0, lines(5), "")


def test_a_bare_run_is_bounded_to_100_blocks(runtime):
    # The image's own argument, not the programs' default of no limit.
    # The memory limit bounds the run should the image lose its argument.
    assert runtime.run(None, memory="256m") == (0, lines(100), "")


def test_ramsoak_quiet_5_is_silent_and_exits_0(runtime):
    assert runtime.run(["5"], entrypoint="/ramsoak-quiet") == (0, "", "")


def test_runs_as_nobody_without_capabilities_on_a_read_only_root(
        runtime, started):
    name = started("500", secure=True)
    pid = runtime.pid(name)
    assert pid, "the program did not start"
    # Read from outside: the image has no shell.
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.rstrip("\n").split(":\t", 1) for line in f)
    with open("/proc/%d/mountinfo" % pid) as f:
        root = [line.split() for line in f if line.split()[4] == "/"]
    assert status["Uid"].split() == ["65534"] * 4
    assert status["Gid"].split() == ["65534"] * 4
    assert status["CapEff"] == "0000000000000000"
    assert status["CapPrm"] == "0000000000000000"
    assert status["CapBnd"] == "0000000000000000"
    assert status["NoNewPrivs"] == "1"
    assert root and "ro" in root[-1][5].split(",")


def test_a_run_below_the_memory_limit_exits_0(runtime):
    assert runtime.run(["20"], memory="48m") == (0, lines(20), "")


def test_a_run_far_above_the_memory_limit_is_oom_killed(runtime, started):
    watch = oom_watch()
    name = started("512", memory="48m")
    pid = runtime.pid(name)
    assert pid, "the program did not start"
    watch.follow(pid)
    status = runtime.wait(name)
    kills = watch.kills()
    assert (status, kills >= 1) == (137, True), "oom_kill %d" % kills
    if runtime.reports_oom_killed():
        assert runtime.oom_killed(name)


def test_stop_with_init_ends_the_run_at_once(runtime, started):
    if not runtime.has_init:
        pytest.skip("%s has no --init" % runtime.name)
    # The init passes SIGTERM on, and the program, which has no handler,
    # dies of it.
    assert_stop_ends_it_by_sigterm_at_once(
        runtime, started("400", memory="512m", init=True))


def test_rest_stays_up_costing_nothing_and_a_stop_ends_it_with_0(
        runtime, started):
    # The resting main container of the every-node pods is its
    # container's PID 1, with no init, and must still end when stopped.
    name = started(secure=True, entrypoint="/rest")
    pid = runtime.pid(name)
    assert pid, "rest did not start"
    time.sleep(1)
    assert runtime.running(name)
    assert resident_kib(pid) < 1024
    began = time.monotonic()
    runtime.stop(name)
    assert runtime.wait(name) == 0
    assert time.monotonic() - began < AT_ONCE_SECONDS


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"(?m)^VmRSS:\s+(\d+) kB", f.read()).group(1))


def test_a_paused_run_holds_its_memory_and_then_ends_with_0(
        runtime, started):
    name = started("300", memory="512m", entrypoint="/ramsoak-quiet")
    pid = runtime.pid(name)
    assert pid, "the program did not start"
    deadline = time.monotonic() + 60
    while resident_kib(pid) < 64 << 10 and time.monotonic() < deadline:
        time.sleep(0.01)
    runtime.pause(name)
    held = resident_kib(pid)
    time.sleep(1)
    # Held where it stood, short of the end, and still there after 1 s.
    assert 64 << 10 <= held < 290 << 10
    assert resident_kib(pid) == held
    runtime.resume(name)
    assert runtime.wait(name) == 0


def static_program(name):
    arch = {"x86_64": "amd64", "aarch64": "arm64"}[os.uname().machine]
    return os.path.join(ROOT, "build-container", arch, "staged", "bin", name)


def test_a_run_execd_into_a_services_container_is_the_one_oom_killed(
        runtime, started):
    if not hasattr(runtime, "exec"):
        pytest.skip("%s: the suite has no exec for it" % runtime.name)
    # The service: a process at rest in a container of its own, with a
    # memory limit; the soak, copied in and run there past the limit.
    service = started(memory="64m", entrypoint="/rest")
    pid = runtime.pid(service)
    assert pid, "the service did not start"
    runtime.copy_in(service, static_program("ramsoak-quiet"), "/soak")
    status, _, _ = runtime.exec(service, "/soak", "512")
    # The OOM killer ends the process with the most memory in the
    # container: the soak.  The service goes on.
    assert status == 137
    assert runtime.running(service)
    assert runtime.pid(service) == pid


def assert_stop_ends_it_by_sigterm_at_once(runtime, name):
    assert runtime.pid(name)
    began = time.monotonic()
    runtime.stop(name)
    took = time.monotonic() - began
    assert runtime.wait(name) == 143
    assert took < AT_ONCE_SECONDS


# The image itself, and what only podman does with it.

def test_the_image_holds_the_programs_and_the_licences(podman):
    # Each architecture's image where container/build left them here,
    # else the one the archive gave for this machine.
    images = [IMAGE + "-" + arch for arch in ("amd64", "arm64")
              if sh(*podman.cmd, "image", "exists", IMAGE + "-" + arch,
                    check=False).returncode == 0] or [IMAGE]
    for image in images:
        size = int(sh(*podman.cmd, "image", "inspect", "--format",
                      "{{.Size}}", image).stdout)
        mnt = sh(*podman.cmd, "image", "mount", image).stdout.strip()
        try:
            files = sorted(os.listdir(mnt))
            notices = {n: os.path.getsize(os.path.join(mnt, "licenses", n))
                       for n in os.listdir(os.path.join(mnt, "licenses"))}
        finally:
            sh(*podman.cmd, "image", "unmount", image, check=False)
        labels = sh(*podman.cmd, "image", "inspect", "--format",
                    '{{index .Labels "org.opencontainers.image.version"}}\n'
                    '{{index .Labels "org.opencontainers.image.licenses"}}',
                    image).stdout.splitlines()
        assert files == ["LICENSE", "licenses", "ramsoak", "ramsoak-quiet",
                         "rest"]
        # The C library's and GCC's notices, each from its Debian package.
        assert sorted(n.split("-")[0] for n in notices) == \
            ["libc6", "libgcc"], image
        assert all(n > 1000 for n in notices.values()), image
        assert size < 3 << 20, image
        assert labels == [VERSION, "MIT AND LGPL-2.1-or-later AND "
                          "GPL-3.0-or-later WITH GCC-exception-3.1"], image


@pytest.fixture
def binfmt_aarch64():
    # The kernel hands the arm64 programs to qemu, registered for this
    # run only; the F flag opens qemu at registration, so that it runs
    # inside the container too.
    conf = "/usr/lib/binfmt.d/qemu-aarch64.conf"
    misc = "/proc/sys/fs/binfmt_misc"
    if not shutil.which("qemu-aarch64-static") or not os.path.exists(conf):
        pytest.skip("qemu-user-static is not installed")
    mounted = registered = False
    if not os.path.ismount(misc):
        mounted = sh("mount", "-t", "binfmt_misc", "binfmt_misc", misc,
                     check=False).returncode == 0
    if not os.path.exists(misc + "/qemu-aarch64"):
        with open(conf) as src, open(misc + "/register", "w") as dst:
            dst.write(src.read())
        registered = True
    yield
    if registered:
        with open(misc + "/qemu-aarch64", "w") as f:
            f.write("-1")
    if mounted:
        sh("umount", misc, check=False)


def test_the_arm64_image_prints_the_same_lines_under_emulation(
        podman, binfmt_aarch64):
    arm64 = sh(*podman.cmd, "image", "inspect", "--format", "{{.Id}}",
               IMAGE + "-arm64", check=False).stdout.strip()
    if not arm64:
        pytest.skip("no %s-arm64 here: run container/build" % IMAGE)
    name = fresh_name()
    sh(*podman.cmd, "run", "-d", "--pull", "never", "--network", "none",
       "--label", "ramsoak.test=" + RUN_ID, "--name", name,
       "--arch", "arm64", IMAGE, "5")
    try:
        status = podman.wait(name)
        out = sh(*podman.cmd, "logs", name).stdout
        ran = sh(*podman.cmd, "inspect", "--format", "{{.Image}}",
                 name).stdout.strip()
    finally:
        podman.remove(name)
    assert (status, out, ran) == (0, lines(5), arm64)


# The manifests, as `kubectl apply -k` renders each use case, played by
# podman.  container/kubernetes/check holds them to the API's schema.

MANIFESTS = os.path.join(ROOT, "container", "kubernetes")


# Each use case with what kube play names its pod and the soak's
# container.
KINDS = {
    "pod": ("{}", "{}-ramsoak"),
    "job": ("{}-pod", "{}-pod-ramsoak"),
    "every-node": ("{}-pod", "{}-pod-ramsoak-quiet"),
}


@pytest.fixture
def kube(podman, scratch):
    """Plays a use case as a user applies it, with its name, block limit
    and memory limit changed; takes down whatever it played."""
    played = []

    def play(use_case, blocks, memory=None):
        text = sh(os.path.join(MANIFESTS, "tool"), "kustomize", "build",
                  os.path.join(MANIFESTS, use_case)).stdout
        name = fresh_name()
        text = re.sub(r"(?m)^(metadata:\n(?:  .*\n)*?  name: ).*$",
                      r"\g<1>" + name, text, count=1)
        text = re.sub(r"(?m)^(\s+(?:- )?args:\n\s+- ).*$",
                      r"\g<1>'%d'" % blocks, text)
        if memory:
            text = re.sub(r"(?m)^(\s+memory: )1?[0-9]+Mi$",
                          r"\g<1>" + memory, text)
        yaml_path = os.path.join(scratch, name + ".yaml")
        with open(yaml_path, "w") as f:
            f.write(text)
        r = sh(*podman.cmd, "kube", "play", "--network", "none", yaml_path,
               check=False, timeout=300)
        if r.returncode and re.search(r"(?i)not supported|unsupported|"
                                      r"supported kube kind", r.stderr) and "kube" not in REQUIRED:
            pytest.skip("podman %s cannot play %s: %s"
                        % (podman.version, use_case, r.stderr.strip()))
        assert r.returncode == 0, r.stderr
        played.append(yaml_path)
        pod, container = KINDS[use_case]
        return pod.format(name), container.format(name)

    def down():
        while played:
            sh(*podman.cmd, "kube", "down", played.pop(), check=False,
               timeout=300)
    play.down = down
    yield play
    down()


def init_container_ends(podman, container):
    """The exit status of each run of an init container, from podman's
    events: kube play runs it before the pod's containers start, and
    removes it after its run."""
    out = sh(*podman.cmd, "events", "--since", "1h", "--until", "0s",
             "--filter", "container=" + container, "--filter", "event=died",
             "--format", "{{.ContainerExitCode}}").stdout
    return [int(code) for code in out.split()]


@pytest.mark.parametrize("use_case,blocks,status", [
    ("pod", 32, 0), ("pod", 512, 137),
    ("job", 32, 0), ("job", 512, 137),
    ("every-node", 32, 0),
])
def test_a_use_case_ends_0_below_its_memory_limit_and_137_above(
        kube, podman, use_case, blocks, status):
    _, container = kube(use_case, blocks)
    if use_case == "every-node":
        assert init_container_ends(podman, container) == [status]
    else:
        assert podman.wait(container) == status


def test_every_nodes_pod_soaks_once_then_rests_without_restarts(
        kube, podman):
    # The soak is the init container; the pod then stays up, its main
    # container at rest, and runs nothing again.
    pod, soak = kube("every-node", 32)
    rest = pod + "-rest"
    # Longer than the back-off before a DaemonSet's first restart.
    time.sleep(15)
    state = sh(*podman.cmd, "inspect", "--format",
               "{{.State.Status}} {{.RestartCount}}", rest).stdout.split()
    assert state == ["running", "0"]
    assert init_container_ends(podman, soak) == [0]
    assert sh(*podman.cmd, "pod", "inspect", "--format", "{{.State}}",
              pod).stdout.strip() == "Running"


def test_stopping_a_pods_program_ends_the_run_by_sigterm_at_once(
        kube, podman):
    # The program is not the pod's PID 1, so SIGTERM ends it at once
    # rather than at the end of the grace period.
    _, container = kube("pod", 400, memory="512Mi")
    assert_stop_ends_it_by_sigterm_at_once(podman, container)


def test_kube_down_removes_the_pods(kube, podman):
    pod, _ = kube("pod", 0)

    def pods():
        return sh(*podman.cmd, "pod", "ps", "-q", "--filter",
                  "name=" + pod).stdout.split()
    assert pods()
    kube.down()
    assert pods() == []


# The push a user makes: the digests the archive carries, which
# container/build prints, are what a registry serves, and a pull by the
# index's digest runs.

@pytest.fixture
def registry(scratch):
    """Debian's registry, serving on a free loopback port from a scratch
    folder, stopped at the end; RAMSOAK_REGISTRY names its program."""
    program = os.environ.get("RAMSOAK_REGISTRY") or \
        shutil.which("docker-registry")
    if not program:
        pytest.skip("no docker-registry here (RAMSOAK_REGISTRY)")
    home = tempfile.mkdtemp(dir=scratch)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        address = "127.0.0.1:%d" % s.getsockname()[1]
    with open(home + "/config.yml", "w") as f:
        f.write("version: 0.1\nlog:\n  level: error\n"
                "storage:\n  filesystem:\n    rootdirectory: %s/storage\n"
                "http:\n  addr: %s\n" % (home, address))
    log = open(home + "/log", "wb")
    server = subprocess.Popen([program, "serve", home + "/config.yml"],
                              stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log)
    try:
        deadline = time.monotonic() + 30
        while sh("skopeo", "inspect", "--raw", "--tls-verify=false",
                 "docker://%s/none:none" % address,
                 check=False).stderr.find("connection refused") >= 0:
            assert server.poll() is None and time.monotonic() < deadline, \
                open(home + "/log").read()
            time.sleep(0.2)
        yield address
    finally:
        server.terminate()
        server.wait(timeout=30)
        log.close()


def test_a_push_keeps_the_printed_digests_and_a_pull_by_digest_runs(
        podman, registry):
    printed = dict(line.split(": ") for line in sh(
        os.path.join(ROOT, "container", "digests"), ARCHIVE).stdout.split("\n")
        if line)
    target = "%s/ramsoak:%s" % (registry, VERSION)
    # The push of docs/containers.md, to a registry without TLS.
    sh("skopeo", "copy", "-q", "--all", "--preserve-digests",
       "--dest-tls-verify=false", "oci-archive:" + ARCHIVE,
       "docker://" + target, timeout=300)
    index = sh("skopeo", "inspect", "--raw", "--tls-verify=false",
               "docker://" + target).stdout.encode()
    served = {m["platform"]["architecture"]: m["digest"]
              for m in json.loads(index)["manifests"]}
    assert "sha256:" + hashlib.sha256(index).hexdigest() == printed["index"]
    assert served == {a: printed[a] for a in ("amd64", "arm64")}

    pinned = "%s/ramsoak@%s" % (registry, printed["index"])
    sh(*podman.cmd, "pull", "-q", "--tls-verify=false", pinned, timeout=300)
    try:
        r = sh(*podman.cmd, "run", "--rm", "--network", "none",
               "--label", "ramsoak.test=" + RUN_ID, pinned, "3", check=False)
    finally:
        sh(*podman.cmd, "rmi", "-f", pinned, check=False)
    assert (r.returncode, r.stdout) == (0, lines(3))

