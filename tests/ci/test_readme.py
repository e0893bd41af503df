# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The README's commands that no suite runs from the README itself are
lines of the pages whose suites run them as written: a command changed
in one place and not the other fails here."""
import pytest

from ramsoak_tools import docs

# The README's lead sentence, and the page that holds the same lines.
SHARED = [("On Debian 11 or later and Ubuntu 20.04", "install.md"),
          ("Apply it from the same folder", "kubernetes.md"),
          ("`MemoryMax=256M` a run of 200 blocks", "recipes.md")]


@pytest.mark.parametrize("lead, page", SHARED,
                         ids=[page for _, page in SHARED])
def test_the_readme_gives_the_pages_tested_commands(lead, page):
    text = docs.page(page)
    for line in docs.block("README.md", lead):
        assert "\n    %s\n" % line in text, line
