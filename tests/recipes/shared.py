# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the recipes' cases and fixtures share."""
from ramsoak_tools import testing


def lacking(reason):
    """Skip for what this host lacks, or fail where nothing may skip."""
    testing.lacking(reason, "RAMSOAK_REQUIRE_RECIPES")
