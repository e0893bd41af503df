# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# Sourced by the project's shell scripts, for what they share:
#
#   . "$(dirname "$0")/../scripts/lib.sh"
#
# It sets `root`, the project's folder, and `script`, the name a script's
# messages go under (its own name; set another after sourcing).
# shellcheck shell=bash

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$(basename "$0")"

# Says what went wrong, under the script's name, and ends the script.
fail() {
	echo "$script: $*" >&2
	exit 1
}

# The project's version, which VERSION alone holds.
project_version() {
	cat "$root/VERSION"
}

# The one time every timestamp of a package or an image is set to.
source_date_epoch() {
	cmake -DSOURCE_DIR="$root" -P "$root/cmake/source_date_epoch.cmake"
}

# The C++ compiler a configured BUILD_DIR uses, as a full path.
build_cxx() {
	sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
	    "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

# Configures, builds and tests one configuration in BUILD_DIR, as the
# README's test command does, with the given cmake arguments.
configure_build_test() {
	local build="$1"
	shift
	cmake -S "$root" -B "$build" "$@"
	cmake --build "$build" -j "$(nproc)"
	ctest --test-dir "$build" -j4 --output-on-failure --no-tests=error
}

# Runs pytest on the given suite and arguments, as pytest.ini sets it,
# with a python3 that has pytest and PyYAML (Debian's, where the first on
# PATH lacks either), and no bytecode left in the tree.
run_pytest() {
	local python=python3
	python3 -c 'import pytest, yaml' 2>/dev/null || python=/usr/bin/python3
	PYTHONDONTWRITEBYTECODE=1 "$python" -m pytest -q "$@"
}
