# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The manifests, as `kubectl apply -k` renders each use case through a
user's overlay for this version's image, played by podman.
container/kubernetes/check holds them to the API's schema."""
import os
import re
import shlex
import shutil
import subprocess
import time

import pytest
import yaml

from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import QUERY
from tests.image.harness import (MANIFESTS, REQUIRED, ROOT, VERSION,
                                 assert_stop_ends_it_by_sigterm_at_once,
                                 fresh_name)

pytestmark = [pytest.mark.root, pytest.mark.runtime]

# Each use case with what kube play names its pod and the soak's
# container.
KINDS = {
    "pod": ("{}", "{}-ramsoak"),
    "job": ("{}-pod", "{}-pod-ramsoak"),
    "every-node": ("{}-pod", "{}-pod-ramsoak-quiet"),
}


def containers_in(node):
    """Every container of a manifest, init containers too, wherever its
    kind keeps them."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("initContainers", "containers"):
                yield from value
            else:
                yield from containers_in(value)
    elif isinstance(node, list):
        for value in node:
            yield from containers_in(value)


def adapted(text, name, blocks, memory):
    """The rendered use case with its name, each soak's block limit and,
    if given, each memory quantity changed."""
    docs = list(yaml.safe_load_all(text))
    docs[0]["metadata"]["name"] = name
    for c in containers_in(docs):
        if c.get("args"):
            c["args"][0] = str(blocks)
        for amounts in c.get("resources", {}).values():
            if memory and "memory" in amounts:
                amounts["memory"] = memory
    return yaml.safe_dump_all(docs, sort_keys=False)


def through_overlay(use_case, scratch):
    """The use case as a user applies it on nodes that have this
    version's image loaded: through an overlay of their own, as
    docs/kubernetes.md makes it, that names its tag."""
    overlay = os.path.join(scratch, "overlay", use_case)
    os.makedirs(overlay, exist_ok=True)
    with open(os.path.join(overlay, "kustomization.yaml"), "w") as f:
        f.write("resources:\n  - %s\nimages:\n  - name: localhost/ramsoak\n"
                "    newTag: \"%s\"\n"
                % (os.path.relpath(os.path.join(MANIFESTS, use_case),
                                   overlay), VERSION))
    return sh(os.path.join(MANIFESTS, "tool"), "kustomize", "build",
              overlay).stdout


@pytest.fixture
def kube(runtime, scratch):
    """Plays a use case as a user applies it, with its name, block limit
    and memory limit changed; takes down whatever it played."""
    played = []

    def play(use_case, blocks, memory=None):
        text = through_overlay(use_case, scratch)
        name = fresh_name()
        path = os.path.join(scratch, name + ".yaml")
        with open(path, "w") as f:
            f.write(adapted(text, name, blocks, memory))
        r = runtime.play(path)
        if r.returncode and re.search(r"(?i)not supported|unsupported|"
                                      r"supported kube kind", r.stderr) \
                and "kube" not in REQUIRED:
            pytest.skip("podman %s cannot play %s: %s"
                        % (runtime.version, use_case, r.stderr.strip()))
        assert r.returncode == 0, r.stderr
        played.append(path)
        pod, container = KINDS[use_case]
        return pod.format(name), container.format(name)

    def down():
        while played:
            runtime.down(played.pop())
    play.down = down
    yield play
    down()


def test_a_use_case_is_changed_through_its_fields_alone():
    text = sh(os.path.join(MANIFESTS, "tool"), "kustomize", "build",
              os.path.join(MANIFESTS, "every-node")).stdout
    before = yaml.safe_load(text)
    after = yaml.safe_load(adapted(text, "other", 7, "96Mi"))
    assert after["metadata"]["name"] == "other"
    # The soak, the one container with a block limit, and every memory
    # quantity of both containers.
    assert [c["args"] for c in containers_in(after) if "args" in c] == [["7"]]
    assert {amounts["memory"] for c in containers_in(after)
            for amounts in c["resources"].values()} == {"96Mi"}
    # Everything else as rendered.
    for doc in (before, after):
        doc["metadata"].pop("name")
        for c in containers_in(doc):
            c.pop("args", None)
            for amounts in c.get("resources", {}).values():
                amounts.pop("memory", None)
    assert after == before


@pytest.mark.needs("kube")
@pytest.mark.parametrize("use_case,blocks,status", [
    ("pod", 32, 0), ("pod", 512, 137),
    ("job", 32, 0), ("job", 512, 137),
    ("every-node", 32, 0),
])
def test_a_use_case_ends_0_below_its_memory_limit_and_137_above(
        runtime, kube, use_case, blocks, status):
    _, container = kube(use_case, blocks)
    if use_case == "every-node":
        assert runtime.init_container_ends(container) == [status]
    else:
        assert runtime.wait(container) == status


@pytest.mark.needs("kube")
def test_every_nodes_pod_soaks_once_then_rests_without_restarts(
        runtime, kube):
    # The soak is the init container; the pod then stays up, its main
    # container at rest, and runs nothing again.
    pod, soak = kube("every-node", 32)
    rest = pod + "-rest"
    # Longer than the back-off before a DaemonSet's first restart.
    time.sleep(15)
    state = sh(*runtime.cmd, "inspect", "--format",
               "{{.State.Status}} {{.RestartCount}}", rest).stdout.split()
    assert state == ["running", "0"]
    assert runtime.init_container_ends(soak) == [0]
    assert sh(*runtime.cmd, "pod", "inspect", "--format", "{{.State}}",
              pod).stdout.strip() == "Running"


@pytest.mark.cgroup_blind
@pytest.mark.needs("kube")
def test_stopping_a_pods_program_ends_the_run_by_sigterm_at_once(
        runtime, kube):
    # The program is not the pod's PID 1, so SIGTERM ends it at once
    # rather than at the end of the grace period.
    _, container = kube("pod", 400, memory="512Mi")
    assert_stop_ends_it_by_sigterm_at_once(runtime, container)


def pods(runtime, name):
    return sh(*runtime.cmd, "pod", "ps", "-q", "--filter",
              "name=" + name).stdout.split()


@pytest.mark.cgroup_blind
@pytest.mark.needs("kube")
def test_kube_down_removes_the_pods(runtime, kube):
    pod, _ = kube("pod", 0)
    assert pods(runtime, pod)
    kube.down()
    assert pods(runtime, pod) == []


def docs_command(name, start):
    """The command on a line of its own in docs/NAME that starts so."""
    with open(os.path.join(ROOT, "docs", name)) as f:
        found = [line.strip() for line in f if line.strip().startswith(start)]
    assert found, "no command starting %r in docs/%s" % (start, name)
    return found[0]


@pytest.mark.cgroup_blind
@pytest.mark.needs("kube")
def test_the_docs_cleanup_removes_the_pause_image_after_a_play(
        runtime, kube, scratch):
    pause = "localhost/podman-pause"
    if sh(*runtime.cmd, "images", check=False).returncode:
        pytest.skip("podman %s cannot list images while a manifest list "
                    "is stored" % runtime.version)
    kube("pod", 0)
    kube.down()

    def pause_images():
        return sh(*runtime.cmd, "images", "--quiet", "--filter",
                  "reference=" + pause).stdout.split()
    assert pause_images(), "kube play made no pause image"
    # The command as written, with this run's podman, storage and all,
    # for `podman`: a wrapper first on PATH, which xargs finds too.
    command = docs_command("containers.md", "podman images --quiet --filter "
                           "reference=" + pause)
    wrappers = os.path.join(scratch, "wrappers")
    os.makedirs(wrappers, exist_ok=True)
    with open(os.path.join(wrappers, "podman"), "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\"\n"
                % " ".join(shlex.quote(w) for w in
                           [shutil.which("podman"), *runtime.cmd[1:]]))
    os.chmod(os.path.join(wrappers, "podman"), 0o755)
    env = dict(os.environ, PATH=wrappers + ":" + os.environ["PATH"])
    subprocess.run(["bash", "-c", command], env=env, check=True, timeout=QUERY)
    assert pause_images() == []
