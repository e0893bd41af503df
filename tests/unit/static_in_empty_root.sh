#!/bin/sh
# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# A statically linked ramsoak must run where there is nothing else: in an
# empty root folder, with no C library, no loader and no /dev.
# Usage: static_in_empty_root.sh PATH_TO_RAMSOAK [STATIC_EMULATOR]
# Exit 77 (skipped) where chroot is not allowed.
set -eu
program="$1"
emulator="${2:-}"

if [ "$(id -u)" -ne 0 ]; then
	echo "skipped: chroot into an empty root needs root"
	exit 77
fi

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
cp "$program" "$root/ramsoak"
run=/ramsoak
if [ -n "$emulator" ]; then
	cp "$(command -v "$emulator")" "$root/emulator"
	run="/emulator /ramsoak"
fi

# The block limit bounds the run.
# shellcheck disable=SC2086 # $run is the emulator and the program
out="$(chroot "$root" $run 2)"
want="$(printf 'Allocated 1 MB\nAllocated 2 MB')"
if [ "$out" != "$want" ]; then
	echo "unexpected output in an empty root: $out"
	exit 1
fi
echo "ran in an empty root: $(echo "$out" | wc -l) lines"
