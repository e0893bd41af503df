# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The push a user makes: the digests the archive carries, which
container/build prints, are what a registry serves, and a pull by the
index's digest runs."""
import hashlib
import json
import os

import pytest

from ramsoak_tools.project import RELEASED, SKOPEO
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import CONTAINER
from tests.image.harness import (ARCHIVE, ROOT, RUN_ID, VERSION, fresh_name,
                                 lines)

pytestmark = [pytest.mark.root, pytest.mark.runtime]


@pytest.mark.cgroup_blind
@pytest.mark.needs("registry_pull")
def test_a_push_keeps_the_printed_digests_and_a_pull_by_digest_runs(
        runtime, registry):
    printed = dict(line.split(": ") for line in sh(
        os.path.join(ROOT, "container", "digests"), ARCHIVE).stdout.split("\n")
        if line)
    target = "%s/ramsoak:%s" % (registry, VERSION)
    # The push of docs/containers.md, to a registry without TLS.
    sh(*SKOPEO, "copy", "-q", "--all", "--preserve-digests",
       "--dest-tls-verify=false", "oci-archive:" + ARCHIVE,
       "docker://" + target, timeout=CONTAINER)
    index = sh(*SKOPEO, "inspect", "--raw", "--tls-verify=false",
               "docker://" + target).stdout.encode()
    served = {"/".join(filter(None, (m["platform"]["architecture"],
                                     m["platform"].get("variant")))):
              m["digest"] for m in json.loads(index)["manifests"]}
    assert "sha256:" + hashlib.sha256(index).hexdigest() == printed["index"]
    assert served == {a["platform"]: printed[a["platform"]] for a in RELEASED}

    pinned = "%s/ramsoak@%s" % (registry, printed["index"])
    sh(*runtime.cmd, "pull", "-q", "--tls-verify=false", pinned, timeout=CONTAINER)
    name = fresh_name()
    try:
        r = sh(*runtime.cmd, "run", "--rm", "--network", "none",
               "--label", "ramsoak.test=" + RUN_ID,
               *runtime.placement(name), pinned, "3", check=False)
        runtime.record(name)
    finally:
        sh(*runtime.cmd, "rmi", "-f", pinned, check=False)
    assert (r.returncode, r.stdout) == (0, lines(3))
