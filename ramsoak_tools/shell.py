# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Running a command the way every suite does."""
import subprocess

from ramsoak_tools.waiting import COMMAND


def sh(*cmd, check=True, timeout=COMMAND, **kw):
    """Runs CMD, its output captured as text; raises on a failure unless
    check is false, and on a run past timeout seconds."""
    return subprocess.run(cmd, check=check, timeout=timeout,
                          capture_output=True, text=True, **kw)
