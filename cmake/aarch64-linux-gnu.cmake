# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# Cross-building for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the tests run under user-mode emulation
# (qemu-user-static):
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 -j && ctest --test-dir build-arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(RAMSOAK_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${RAMSOAK_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RAMSOAK_TARGET_TRIPLE}-g++)

# The target's own root: its C library, loader and any libraries built
# for it.  Programs come from the build machine; everything else only
# from the target's root.
set(RAMSOAK_TARGET_ROOT /usr/${RAMSOAK_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${RAMSOAK_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, and the tests that start the programs, run target programs
# through the emulator; -L finds the target's loader and C library.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64-static -L ${RAMSOAK_TARGET_ROOT})
