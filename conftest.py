# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The options every suite takes, given once for all of them:

    python3 -m pytest tests/dist --build build --build build-static
    python3 -m pytest tests/release/test_image_signature.py \
        --release build-release/ramsoak-VERSION
"""


def pytest_addoption(parser):
    parser.addoption("--build", action="append", default=[],
                     help="a configured and built folder (repeatable): "
                     "tests/dist checks each, tests/recipes runs the "
                     "first's programs (default: build)")
    parser.addoption("--release", help="a release folder that release/build "
                     "made in this tree, whose image to publish")
    parser.addoption("--keep-release", metavar="DIR",
                     help="where tests/release leaves the signed release "
                     "it made, for later steps")
