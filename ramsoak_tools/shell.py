# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Running a command the way every suite does."""
import subprocess


def sh(*cmd, check=True, timeout=600, **kw):
    """Runs CMD, its output captured as text; raises on a failure unless
    check is false, and on a run past timeout seconds."""
    return subprocess.run(cmd, check=check, timeout=timeout,
                          capture_output=True, text=True, **kw)
