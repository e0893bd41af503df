# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# Cross-building for another Linux architecture, chosen by its Debian
# name from ARCHITECTURES, with Debian's cross compiler for its triplet
# (g++-TRIPLET); the tests run under user-mode emulation
# (qemu-user-static):
#
#   cmake -S . -B build-arm64 --toolchain cmake/cross.cmake -DRAMSOAK_ARCH=arm64
#   cmake --build build-arm64 -j && ctest --test-dir build-arm64
#
# CMake before 3.21 takes -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake for
# --toolchain.

# CMake reads this file again for each of its checks, in a project of
# their own: the architecture goes with them.
if(NOT RAMSOAK_ARCH)
  set(RAMSOAK_ARCH $ENV{RAMSOAK_ARCH})
endif()
if(NOT RAMSOAK_ARCH)
  message(FATAL_ERROR "cmake/cross.cmake: name the architecture, -DRAMSOAK_ARCH=arm64")
endif()
set(ENV{RAMSOAK_ARCH} ${RAMSOAK_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RAMSOAK_ARCH)

include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
ramsoak_architecture(target debian ${RAMSOAK_ARCH})
if(NOT target_FOUND)
  message(FATAL_ERROR "cmake/cross.cmake: no architecture ${RAMSOAK_ARCH} in ARCHITECTURES")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_uname})
set(CMAKE_C_COMPILER ${target_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${target_triplet}-g++)

# The target's own root: its C library, loader and any libraries built
# for it.  Programs come from the build machine; everything else only
# from the target's root.
set(RAMSOAK_TARGET_ROOT /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH ${RAMSOAK_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, and the tests that start the programs, run target programs
# through the emulator; -L finds the target's loader and C library.  The
# loader would read the build machine's /etc/ld.so.cache first, and an
# amd64 machine's names its own build of i386's C library (/lib32),
# which does not match the target root's loader: the library path sends
# it to the target root's /lib before that.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${target_qemu}-static -L ${RAMSOAK_TARGET_ROOT}
    -E LD_LIBRARY_PATH=/lib)
