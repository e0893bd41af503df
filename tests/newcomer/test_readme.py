# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The README played as a newcomer plays it: every block for a clean
root, in page order, in one shell, in clean roots of the oldest and the
modern Debian it names, with only the packages its quick start names,
PATH as a root login shell has it, no network, and the checkout at
/root/ramsoak, as a clone of it would be.  A block that needs what no
earlier block or sentence gave stops the play, naming the block and
each command not found.  The podman blocks play in the image step
(tests/image/test_build.py), the systemd block is recipes.md's, which
the VM runs, and the walk of tests/ci holds every block to its needs."""
import os
import re
import shutil

import pytest

from ramsoak_tools import docs, newcomer
from ramsoak_tools.project import ROOT, VERSION, checkout
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import CLEAN_ROOT
from tests.release.shared import MODERN, OLDEST, clean_root

pytestmark = pytest.mark.root


def quick_start_packages():
    """The Debian packages the quick start names, and nothing else."""
    text = docs.page("README.md")
    section = text[text.index("## Quick start"):]
    section = section[:section.index("\n## ")]
    named = re.search(r"Debian's `([^`]+)`", " ".join(section.split()))
    return named.group(1).split()


ROOTS = {suite: clean_root(__name__, suite, ",".join(quick_start_packages()))
         for suite in (OLDEST, MODERN)}
TOP = "/root/ramsoak"


@pytest.fixture(params=list(ROOTS))
def root(request, debian_roots):
    r = debian_roots(ROOTS[request.param])
    yield r
    for made in (TOP, "/root/soak", "/play.sh"):
        shutil.rmtree(r.path + made, ignore_errors=True)
        if os.path.isfile(r.path + made):
            os.remove(r.path + made)


def test_the_readme_plays_in_order_in_a_clean_root(root):
    for name in checkout():
        target = root.path + TOP + "/" + name
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), target,
                     follow_symlinks=False)
    cmake = re.search(r"cmake version (\d+)\.(\d+)",
                      root.run("cmake", "--version").stdout)
    script = newcomer.play("README.md", {newcomer.ROOT_HOST}, TOP,
                           tuple(map(int, cmake.groups())))
    with open(root.path + "/play.sh", "w") as f:
        f.write(script)
    done = root.run("env", "-i", "HOME=/root", "LANG=C.UTF-8", "bash",
                    "-l", "/play.sh", cwd="/root", timeout=CLEAN_ROOT,
                    offline=True)
    assert newcomer.played("README.md", done.output) is None, \
        newcomer.played("README.md", done.output) + "\n" + \
        done.output[-3000:]
    assert done.returncode == 0
    out = done.stdout
    assert "Allocated 100 MB\n" in out
    assert re.search(r"100% tests passed, 0 tests failed out of \d+", out)
    assert "Allocated 500 MB\n" in out
    assert re.search(r"^VmRSS:\s+\d+ kB$", out, re.M)
    # The overlay where the README made it, beside the checkout; and the
    # programs gone again once the README's last block has run.
    assert os.path.isfile(root.path + "/root/soak/job/kustomization.yaml")
    assert not os.path.exists(root.path + "/usr/local/bin/ramsoak")
    # What the README's `kubectl apply -k soak/job` applies there: the
    # Job, its image the tag the archive loads as.
    rendered = sh(os.path.join(ROOT, "container", "kubernetes", "tool"),
                  "kustomize", "build", root.path + "/root/soak/job").stdout
    assert "kind: Job\n" in rendered
    assert re.findall(r"image: (\S+)", rendered) == [
        "localhost/ramsoak:" + VERSION]
