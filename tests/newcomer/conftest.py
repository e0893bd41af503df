# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The clean Debian roots of the release suite's, made the same way,
kept between runs where RAMSOAK_DEBIAN_ROOTS_CACHE says."""
from tests.release.conftest import debian_roots

__all__ = ["debian_roots"]
