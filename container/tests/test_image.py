# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the image holds, for each architecture, and the arm64 image run
under emulation."""
import os

import pytest

from harness import IMAGE, VERSION, lines, sh


@pytest.mark.needs("stored_images")
def test_the_image_holds_the_programs_and_the_licences(runtime):
    # Each architecture's image where container/build left them here,
    # else the one the archive gave for this machine.
    images = [IMAGE + "-" + arch for arch in ("amd64", "arm64")
              if runtime.image_id(IMAGE + "-" + arch)] or [IMAGE]
    for image in images:
        size = int(sh(*runtime.cmd, "image", "inspect", "--format",
                      "{{.Size}}", image).stdout)
        mnt = sh(*runtime.cmd, "image", "mount", image).stdout.strip()
        try:
            files = sorted(os.listdir(mnt))
            notices = {n: os.path.getsize(os.path.join(mnt, "licenses", n))
                       for n in os.listdir(os.path.join(mnt, "licenses"))}
        finally:
            sh(*runtime.cmd, "image", "unmount", image, check=False)
        labels = sh(*runtime.cmd, "image", "inspect", "--format",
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


@pytest.mark.needs("other_arch")
def test_the_arm64_image_prints_the_same_lines_under_emulation(
        runtime, started, binfmt_aarch64):
    arm64 = runtime.image_id(IMAGE + "-arm64")
    if not arm64:
        pytest.skip("no %s-arm64 here: run container/build" % IMAGE)
    name = started("5", arch="arm64")
    status = runtime.wait(name)
    assert (status, runtime.logs(name), runtime.image_of(name)) == \
        (0, lines(5), arm64)
