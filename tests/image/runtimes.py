# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The container runtimes, each starting the image's program the way its
users do, with no network unless a case asks for one.  What a runtime
can do is declared as data on its class; a case that needs more skips
with the reason (conftest.py: @pytest.mark.needs)."""
import glob
import os
import re
import shutil
import subprocess

from ramsoak_tools.containers import podman_command
from ramsoak_tools.project import SKOPEO
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import (CONTAINER, DAEMON, QUERY, SHUTDOWN,
                                   wait_until)
from tests.image.harness import (ARCHIVE, GRACE_SECONDS, IMAGE, RUN_ID,
                                 cgroup_parent, cgroups, fresh_name, own)


class runtime:
    """One runtime.  `run` waits for the end and gives (status, standard
    output, standard error); `start` returns a name whose process a case
    can look at, pause, stop and wait for, and whose memory group
    `memory_group` names, by the runtime's rule, even once it has
    gone."""

    name = None
    # What it can do, by the name a case asks for.
    capabilities = {
        "init": False,          # an init before the program (--init)
        "exec": False,          # a file copied in and a command run there
        "pause": True,          # the whole container paused and resumed
        "reports_oom_killed": False,  # OOMKilled after an OOM kill
        "network": False,       # a run on the runtime's default network
        "kube": False,          # Kubernetes manifests played
        "stored_images": False,  # its stored images mounted and inspected
        "other_arch": False,    # another architecture's image run
        "registry_pull": False,  # a pull by digest from a plain-HTTP registry
    }

    def can(self, capability):
        return self.capabilities[capability]

    @staticmethod
    def why_not():
        """Why the runtime cannot run here, or None."""
        return None

    def close(self):
        pass


def why_not_anywhere():
    """Why no runtime can run the image's cases here, or None."""
    if os.geteuid() != 0:
        return "the container tests need root"
    if not os.path.exists(ARCHIVE):
        return "no %s: run container/build first" % ARCHIVE
    if not cgroups.has_memory_controller():
        return "no cgroup memory controller here"
    return None


def mib(quantity):
    return int(quantity.rstrip("mMiI"))


class podman_runtime(runtime):
    name = "podman"
    capabilities = dict(
        runtime.capabilities, init=True, exec=True, network=True, kube=True,
        stored_images=True, other_arch=True, registry_pull=True,
        # podman 4 on cgroup v1 says false after an OOM kill.
        reports_oom_killed=cgroups.V2)
    # The run's cgroup parent as each cgroup manager takes it, where a
    # container's group is below it, by the parent and the ID, and how to
    # ask which manager the runtime uses.
    parents = {"systemd": "%s.slice", "cgroupfs": "/%s"}
    groups = {"systemd": "/%s.slice/libpod-%s.scope",
              "cgroupfs": "/%s/libpod-%s"}
    manager_query = ["info", "--format", "{{.Host.CgroupManager}}"]
    # A container removed with no grace period.
    remove_at_once = ["rm", "-f", "-t", "0"]

    @staticmethod
    def why_not():
        return None if shutil.which("podman") else "podman is not installed"

    def __init__(self, scratch):
        self.cmd = podman_command()
        self.scratch = scratch
        self.ids = {}
        self.version = sh(*self.cmd, "version", "--format",
                          "{{.Client.Version}}").stdout.strip()
        self._manager()
        self.loaded = False
        # The image container/build left, or else the OCI archive, which
        # names it.
        if sh(*self.cmd, "image", "exists", IMAGE, check=False).returncode:
            sh(*self.cmd, "pull", "-q", "oci-archive:" + ARCHIVE)
            self.loaded = True
        self._ulimits()

    def _manager(self):
        self.manager = sh(*self.cmd, *self.manager_query).stdout.strip()
        assert self.manager in self.groups, "%s: cgroup manager %r" % (
            self.name, self.manager)

    def placement(self, name):
        """The options that put a container under the run's cgroup
        parent and write its ID where record() finds it."""
        return ["--cgroup-parent",
                self.parents[self.manager] % cgroup_parent(),
                "--cidfile", os.path.join(self.scratch, name + ".cid")]

    def record(self, name):
        """Lists the container's ID as the run's own, once one was made
        (a run refused first makes none)."""
        cid = os.path.join(self.scratch, name + ".cid")
        if os.path.exists(cid):
            with open(cid) as f:
                self.ids[name] = f.read().strip()
            own(self.ids[name])

    def _ulimits(self):
        # podman's default ulimits can lie above this machine's hard
        # limits, where a root without CAP_SYS_RESOURCE may not raise
        # them and runc refuses to start anything.  One process with
        # three open files needs little.
        name = fresh_name()
        probe = sh(*self.cmd, "run", "--rm", "--pull", "never", "--network",
                   "none", *self.placement(name), IMAGE, "0", check=False)
        self.record(name)
        if probe.returncode and "setting rlimit" in probe.stderr:
            conf = os.path.join(self.scratch, "containers.conf")
            with open(conf, "w") as f:
                f.write('[containers]\ndefault_ulimits = '
                        '["nofile=1024:1024", "nproc=1024:1024"]\n')
            os.environ["CONTAINERS_CONF"] = conf

    def options(self, name, memory=None, init=False, secure=False,
                entrypoint=None, network="none", platform=None, volume=None):
        """The options of one `run`, the only place they are written."""
        o = ["--pull", "never", "--label", "ramsoak.test=" + RUN_ID,
             "--name", name, *self.placement(name)]
        if network:
            o += ["--network", network]
        if memory:
            o += ["--memory", memory, "--memory-swap", memory]
        if init:
            o += ["--init"]
        if secure:
            o += ["--read-only", "--cap-drop=ALL",
                  "--security-opt", "no-new-privileges"]
        if entrypoint:
            o += ["--entrypoint", entrypoint]
        if platform:
            # podman 4.3 takes all of --platform linux/arm/v7 after the
            # OS for the architecture, and finds no such image.
            arch, _, variant = platform.partition("/")
            o += ["--arch", arch] + (["--variant", variant] if variant else [])
        if volume:
            o += ["--volume", volume]
        return o

    def run(self, args, memory=None, entrypoint=None, network="none"):
        name = fresh_name()
        r = sh(*self.cmd, "run", "--rm",
               *self.options(name, memory=memory,
                             entrypoint=entrypoint, network=network),
               IMAGE, *(args or []), check=False)
        self.record(name)
        return r.returncode, r.stdout, r.stderr

    def start(self, args, **options):
        name = fresh_name()
        sh(*self.cmd, "run", "-d", *self.options(name, **options), IMAGE,
           *args)
        self.record(name)
        return name

    def memory_group(self, name):
        return self.groups[self.manager] % (cgroup_parent(), self.ids[name])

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
        r = sh(*self.cmd, "exec", name, *argv, check=False, timeout=CONTAINER)
        return r.returncode, r.stdout, r.stderr

    def pid(self, name):
        pid = int(sh(*self.cmd, "inspect", "--format", "{{.State.Pid}}",
                     name).stdout)
        return pid if pid > 0 else None

    def wait(self, name):
        return int(sh(*self.cmd, "wait", name, timeout=CONTAINER).stdout.split()[0])

    def logs(self, name):
        return sh(*self.cmd, "logs", name).stdout

    def image_of(self, name):
        return sh(*self.cmd, "inspect", "--format", "{{.Image}}",
                  name).stdout.strip()

    def oom_killed(self, name):
        return sh(*self.cmd, "inspect", "--format", "{{.State.OOMKilled}}",
                  name).stdout.strip() == "true"

    def stop(self, name):
        sh(*self.cmd, "stop", "-t", str(GRACE_SECONDS), name, timeout=QUERY)

    def remove(self, name):
        sh(*self.cmd, *self.remove_at_once, name, check=False)

    def close(self):
        ids = sh(*self.cmd, "ps", "-a", "-q", "--filter",
                 "label=ramsoak.test=" + RUN_ID, check=False).stdout.split()
        if ids:
            sh(*self.cmd, *self.remove_at_once, *ids, check=False)
        if self.loaded:
            sh(*self.cmd, "rmi", "-f", IMAGE, check=False)

    # What only podman does here: its stored images and kube play.

    def image_id(self, image):
        return sh(*self.cmd, "image", "inspect", "--format", "{{.Id}}",
                  image, check=False).stdout.strip()

    def play(self, path):
        # kube play takes no cgroup parent: its pods' groups are named
        # for them below podman's default one, and listed as the run's own
        # by their IDs, which it prints with its containers', and their
        # infra containers'.
        r = sh(*self.cmd, "kube", "play", "--network", "none", path,
               check=False, timeout=CONTAINER)
        made = [word for word in r.stdout.split()
                if re.fullmatch("[0-9a-f]{64}", word)]
        # Of those, the pods answer with their infra container's ID.
        infra = [sh(*self.cmd, "pod", "inspect", "--format",
                    "{{.InfraContainerID}}", made_id,
                    check=False).stdout.strip() for made_id in made]
        own(*made, *[i for i in infra if re.fullmatch("[0-9a-f]{64}", i)])
        return r

    def down(self, path):
        sh(*self.cmd, "kube", "down", path, check=False, timeout=CONTAINER)

    def init_container_ends(self, container):
        """The exit status of each run of an init container, from
        podman's events: kube play runs it before the pod's containers
        start, and removes it after its run."""
        out = sh(*self.cmd, "events", "--since", "1h", "--until", "0s",
                 "--filter", "container=" + container, "--filter",
                 "event=died", "--format", "{{.ContainerExitCode}}").stdout
        return [int(code) for code in out.split()]


class docker_runtime(podman_runtime):
    name = "docker"
    capabilities = dict(
        runtime.capabilities, init=True, exec=True, network=True,
        reports_oom_killed=True)
    groups = {"systemd": "/%s.slice/docker-%s.scope",
              "cgroupfs": "/%s/%s"}
    manager_query = ["info", "--format", "{{.CgroupDriver}}"]
    # docker rm has no -t, and refused it, leaving the container running:
    # -f kills it at once.
    remove_at_once = ["rm", "-f"]

    @staticmethod
    def why_not():
        if not shutil.which("docker") or not shutil.which("skopeo"):
            return "Docker (or skopeo) is not installed"
        if sh("docker", "version", check=False).returncode:
            return "no Docker engine runs here"
        return None

    def __init__(self, scratch):
        self.cmd = ["docker"]
        self.scratch = scratch
        self.ids = {}
        self.version = sh("docker", "version", "--format",
                          "{{.Server.Version}}").stdout.strip()
        self._manager()
        # The OCI archive, as a user has it, loaded through skopeo as
        # docs/containers.md says: docker load cannot read it.
        self.loaded = sh("docker", "image", "inspect", IMAGE,
                         check=False).returncode != 0
        if self.loaded:
            sh(*SKOPEO, "copy", "-q", "oci-archive:" + ARCHIVE,
               "docker-daemon:" + IMAGE)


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


class containerd_runtime(runtime):
    name = "containerd"
    # ctr has no init of its own to put before the program, and the suite
    # has no exec for it.
    capabilities = dict(runtime.capabilities)

    @staticmethod
    def why_not():
        if not shutil.which("ctr"):
            return "containerd's ctr is not installed"
        if sh("ctr", "version", check=False).returncode and \
                not shutil.which("containerd"):
            return "no containerd runs here, and none is installed"
        return None

    def __init__(self, scratch):
        self.ns = RUN_ID
        self.daemon = None
        address = []
        if sh("ctr", "version", check=False).returncode:
            address = ["--address", self._start_daemon(scratch)]
        self.cmd = ["ctr", *address, "-n", self.ns]
        # Its shim's state, in the machine's /run/containerd, is named for
        # the namespace.
        own(self.ns)
        self.version = sh(*self.cmd, "version").stdout \
            .split("Version:")[-1].split()[0]
        sh(*self.cmd, "images", "import", "--platform", "linux/amd64",
           ARCHIVE, timeout=CONTAINER)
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
        def did_not_start():
            return AssertionError("containerd did not start: %s" %
                                  open(home + "/log").read()[-2000:])

        def answers():
            if self.daemon.poll() is not None:
                raise did_not_start()
            return sh("ctr", "--address", address, "version",
                      check=False).returncode == 0
        if not wait_until(answers, DAEMON, interval=0.2):
            raise did_not_start()
        return address

    def argv(self, args, name, memory=None, secure=False, entrypoint=None):
        o = ["run", "--rm", "--label", "ramsoak.test=" + RUN_ID,
             "--cgroup", self.memory_group(name)]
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
        r = sh(*self.argv(args, fresh_name(), memory=memory,
                          entrypoint=entrypoint), check=False)
        return r.returncode, r.stdout, r.stderr

    def start(self, args, init=False, **options):
        assert not init, "ctr has no init"
        name = fresh_name()
        # ctr run waits for its task and ends with its status.
        self.tasks[name] = subprocess.Popen(
            self.argv(args, name, **options),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return name

    def running(self, name):
        return self.tasks[name].poll() is None

    def memory_group(self, name):
        # ctr takes the group's whole path, which it makes with runc's
        # cgroupfs rules on either host: one named after the container,
        # below the run's parent.
        return "/%s/%s" % (cgroup_parent(), name)

    def stop(self, name):
        sh(*self.cmd, "task", "kill", "-s", "SIGTERM", name)

    def pause(self, name):
        sh(*self.cmd, "task", "pause", name)

    def resume(self, name):
        sh(*self.cmd, "task", "resume", name)

    def pid(self, name):
        def running():
            for line in sh(*self.cmd, "task", "ls").stdout.splitlines():
                task, pid, status = line.split()[:3]
                if task == name and status == "RUNNING":
                    return int(pid)
            ctr = self.tasks[name]
            if ctr.poll() is not None:
                raise AssertionError("ctr run ended with %d: %s" % (
                    ctr.returncode, ctr.stderr.read().decode().strip()))
            return None
        return wait_until(running, DAEMON, interval=0.05)

    def wait(self, name):
        return self.tasks.pop(name).wait(timeout=CONTAINER)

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
        for group in glob.glob(cgroups.ROOT + "/" + self.ns) + \
                glob.glob(cgroups.ROOT + "/*/" + self.ns):
            try:
                os.rmdir(group)
            except OSError:
                pass
        if self.daemon:
            self.daemon.terminate()
            self.daemon.wait(timeout=SHUTDOWN)
            self.log.close()
        # The namespace's folders, and those the shims keep theirs in, made
        # for the run and now empty; never another namespace's, which a
        # neighbour's containerd may be filling meanwhile.
        made = {top for top, _, _ in os.walk(CTR_RUN_DIR)} - CTR_RUN_BEFORE
        made = {path for path in made if self.ns in path.split("/") or
                os.path.relpath(path, CTR_RUN_DIR).count("/") == 0}
        for path in sorted(made, key=len, reverse=True):
            try:
                os.rmdir(path)
            except OSError:
                pass


RUNTIMES = [podman_runtime, docker_runtime, containerd_runtime]
