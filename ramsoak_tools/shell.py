# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Running a command the way every suite does."""
import subprocess


# Long enough for any one command of the suites' but a release's build,
# which gives its own: a command past it has hung.
TIMEOUT = 900


def sh(*cmd, check=True, timeout=TIMEOUT, **kw):
    """Runs CMD, its output captured as text; raises on a failure unless
    check is false, and on a run past timeout seconds."""
    return subprocess.run(cmd, check=check, timeout=timeout,
                          capture_output=True, text=True, **kw)
