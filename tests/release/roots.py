# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The clean roots the release suite makes, a line each, the suite and
its packages, so that a whole run of CI can make them ahead:

    python3 -m tests.release.roots
"""
import importlib
import os

from tests.release import shared
from tests.release.conftest import IMAGE_KEY_ROOT


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(here)):
        if name.startswith("test_") and name.endswith(".py"):
            importlib.import_module("tests.release." + name[:-3])
    specs = [IMAGE_KEY_ROOT] + [spec for specs in shared.ROOTS_USED.values()
                                for spec in specs]
    for suite, packages in dict.fromkeys(spec[:2] for spec in specs):
        print(suite, packages)


if __name__ == "__main__":
    main()
