# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the image holds, for each architecture, and each other
architecture's image run under emulation."""
import os
import re
import shutil

import pytest

from ramsoak_tools import notices as notices_module
from ramsoak_tools.project import RELEASED, debian_arch
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import COMMAND
from tests.image.harness import IMAGE, ROOT, VERSION, fresh_name, lines

pytestmark = [pytest.mark.root, pytest.mark.runtime]



@pytest.mark.cgroup_blind
@pytest.mark.needs("stored_images")
def test_the_image_holds_the_programs_and_the_licences(runtime):
    # Each architecture's image where container/build left them here,
    # else the one the archive gave for this machine.
    images = [(IMAGE + "-" + a["debian"], a["debian"]) for a in RELEASED
              if runtime.image_id(IMAGE + "-" + a["debian"])] or [
                  (IMAGE, debian_arch(os.uname().machine))]
    for image, arch in images:
        size = int(sh(*runtime.cmd, "image", "inspect", "--format",
                      "{{.Size}}", image).stdout)
        mnt = sh(*runtime.cmd, "image", "mount", image).stdout.strip()
        try:
            files = sorted(os.listdir(mnt))
            notices = {}
            for n in os.listdir(os.path.join(mnt, "licenses")):
                with open(os.path.join(mnt, "licenses", n)) as f:
                    notices[n] = f.read()
        finally:
            sh(*runtime.cmd, "image", "unmount", image, check=False)
        labels = sh(*runtime.cmd, "image", "inspect", "--format",
                    '{{index .Labels "org.opencontainers.image.version"}}\n'
                    '{{index .Labels "org.opencontainers.image.licenses"}}',
                    image).stdout.splitlines()
        assert files == ["LICENSE", "licenses", "ramsoak", "ramsoak-quiet",
                         "rest"]
        assert size < 3 << 20, image
        assert notices_module.problems(notices, labels[1]) == [], image
        # Each architecture's notices name the packages of its own
        # C library and runtime: Debian's own on this machine's, the
        # cross compiler's on another's.
        linked = re.findall(r"linked from: +(\S+) \S+ \((\w+)\)",
                            notices["SOURCES"])
        assert len(linked) == 2, image
        assert all(package.endswith("-%s-cross" % arch) or built == arch
                   for package, built in linked), (image, linked)
        assert labels[0] == VERSION, image


@pytest.mark.cgroup_blind
@pytest.mark.needs("stored_images")
def test_a_rebuild_goes_on_while_a_stopped_container_uses_the_image(runtime):
    if runtime.name != "podman" or runtime.loaded:
        pytest.skip("only container/build's own podman storage is rebuilt")
    name = fresh_name()
    sh(*runtime.cmd, "create", "--name", name, *runtime.placement(name),
       IMAGE, "3")
    runtime.record(name)
    try:
        rebuilt = sh(os.path.join(ROOT, "container", "build"), "--all",
                     check=False, timeout=COMMAND)
        assert rebuilt.returncode == 0, rebuilt.stderr
        assert "untagged" in rebuilt.stdout
        assert sh(*runtime.cmd, "container", "exists", name,
                  check=False).returncode == 0
    finally:
        sh(*runtime.cmd, "rm", "--force", name, check=False)


@pytest.mark.cgroup_blind
@pytest.mark.needs("other_arch")
@pytest.mark.parametrize("arch", [a for a in RELEASED
                                  if a["uname"] != os.uname().machine],
                         ids=lambda a: a["debian"])
def test_each_other_architectures_image_prints_the_same_lines_under_emulation(
        runtime, started, arch):
    # qemu-user, a static program of this machine's, goes into the
    # container and runs the image's own program: no binfmt handler of
    # the machine's is needed or touched.
    image = runtime.image_id(IMAGE + "-" + arch["debian"])
    if not image:
        pytest.skip("no %s-%s here: run container/build"
                    % (IMAGE, arch["debian"]))
    qemu = shutil.which("qemu-%s-static" % arch["qemu"])
    if not qemu:
        pytest.skip("qemu-user-static is not installed")
    name = started("/ramsoak", "5", platform=arch["platform"],
                   entrypoint="/qemu", volume=qemu + ":/qemu:ro")
    status = runtime.wait(name)
    assert (status, runtime.logs(name), runtime.image_of(name)) == \
        (0, lines(5), image)
