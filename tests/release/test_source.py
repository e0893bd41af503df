# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The source tarball, unpacked alone in a scratch folder with no .git
and no network, builds and passes its tests with the README's two
commands."""
import os
import re
import tarfile

from conftest import NAME, need, sh

# The sentences in the README that come before its two commands.
COMMANDS = ("Build and run `ramsoak` on a bounded example",
            "Build and run the whole test suite")


def readme_commands(readme):
    """Each command: the first indented line after its sentence."""
    found = []
    for lead in COMMANDS:
        at = readme.index(lead)
        found.append(re.search(r"^    (\S.*)$", readme[at:], re.M).group(1))
    return found


def test_the_source_tarball_builds_runs_and_passes_its_tests_offline(
        signed, scratch):
    need("unshare", "cmake")
    unpacked = os.path.join(scratch, "source")
    with tarfile.open(os.path.join(signed, NAME + ".tar.gz")) as tar:
        tar.extractall(unpacked)
    source = os.path.join(unpacked, NAME)
    assert not os.path.exists(os.path.join(source, ".git"))
    with open(os.path.join(source, "README.md")) as f:
        run, test = readme_commands(f.read())
    # A network namespace of its own, with no interface up: offline.
    done = {}
    for name, command in (("run", run), ("test", test)):
        done[name] = sh("unshare", "--net", "bash", "-c", command,
                        cwd=source, check=False, timeout=3600)
        assert done[name].returncode == 0, \
            done[name].stdout[-4000:] + done[name].stderr[-4000:]
    assert done["run"].stdout.endswith("Allocated 100 MB\n")
    assert re.search(r"100% tests passed, 0 tests failed out of \d+",
                     done["test"].stdout)
