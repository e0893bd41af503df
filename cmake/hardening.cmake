# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# The hardening the mainstream distributions build their programs with by
# default (Debian's hardening=+all, Fedora's and Ubuntu's flags together):
# the compile flags on the target ramsoak_hardening, for every object of
# the programs, and the link flags on ramsoak_hardening_link, for the
# programs alone (not the tests).  Each flag is probed, so that
# another compiler or architecture builds without the ones it lacks.
#
# A packager's own CXXFLAGS and LDFLAGS come first on the command line
# and ours after them, where ours would win; so a flag of ours is left out
# wherever the packager's flags already say something of its kind.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(RAMSOAK_HARDENING "Build the programs with hardening flags" ON)

add_library(ramsoak_hardening INTERFACE)
add_library(ramsoak_hardening_link INTERFACE)
set(RAMSOAK_STATIC_PIE FALSE)
if(NOT RAMSOAK_HARDENING)
  return()
endif()

set(ramsoak_packager_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")

# True in out when the packager's flags match pattern.
function(ramsoak_packager_sets pattern out)
  if(ramsoak_packager_flags MATCHES "${pattern}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds a compile flag to the programs where the compiler takes it and the
# packager's flags leave that matter open.
function(ramsoak_harden_compile flag pattern)
  ramsoak_packager_sets("${pattern}" packager)
  string(MAKE_C_IDENTIFIER "RAMSOAK_HAVE${flag}" var)
  check_cxx_compiler_flag("${flag}" ${var})
  if(${var} AND NOT packager)
    target_compile_options(ramsoak_hardening INTERFACE ${flag})
  endif()
endfunction()

# The same for a flag passed to the linker.
function(ramsoak_harden_link flag pattern)
  ramsoak_packager_sets("${pattern}" packager)
  string(MAKE_C_IDENTIFIER "RAMSOAK_HAVE${flag}" var)
  check_linker_flag(CXX "${flag}" ${var})
  if(${var} AND NOT packager)
    target_link_options(ramsoak_hardening_link INTERFACE ${flag})
  endif()
endfunction()

# Position-independent executables, so that the kernel can place them
# anywhere; the property passes on to every target that links this one.
# A static build is a static PIE where the toolchain can make one: CMake's
# own -pie would come after -static-pie and undo it, so the static PIE
# sets its compile and link flags itself.
if(RAMSOAK_STATIC)
  check_linker_flag(CXX -static-pie RAMSOAK_HAVE_STATIC_PIE)
  if(RAMSOAK_HAVE_STATIC_PIE)
    set(RAMSOAK_STATIC_PIE TRUE)
    target_compile_options(ramsoak_hardening INTERFACE -fPIE)
    target_link_options(ramsoak_hardening_link INTERFACE -static-pie)
  endif()
else()
  check_pie_supported(LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set_property(TARGET ramsoak_hardening
        PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

ramsoak_harden_compile(-fstack-protector-strong "-f(no-)?stack-protector")
ramsoak_harden_compile(-fstack-clash-protection
    "-f(no-)?stack-clash-protection")
# Control-flow protection, where GCC has it: CET on x86 and branch
# protection on AArch64; it has none for 32-bit ARM, POWER, IBM Z or
# RISC-V.  CET: every object of ours gets its notes, but the linker marks a
# program only when all its objects have them, and Debian 12's start
# files (Scrt1.o, crti.o, crtn.o) have none, so the programs are not
# marked there.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  ramsoak_harden_compile(-fcf-protection "-fcf-protection")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  ramsoak_harden_compile(-mbranch-protection=standard
      "-mbranch-protection")
endif()

# Checked buffer sizes in the C library's calls: level 3 where the
# compiler can size buffers at run time, else 2.  The checks need the
# optimiser, and the address sanitizer does the same work better and
# would miss what the checked calls hide from it.
ramsoak_packager_sets("_FORTIFY_SOURCE|-fsanitize=[a-z,]*address" packager)
if(NOT packager)
  check_cxx_source_compiles([[
    int main(int argc, char **argv)
    {
      return int(__builtin_dynamic_object_size(argv[argc - 1], 0));
    }]] RAMSOAK_HAVE_DYNAMIC_OBJECT_SIZE)
  if(RAMSOAK_HAVE_DYNAMIC_OBJECT_SIZE)
    set(level 3)
  else()
    set(level 2)
  endif()
  # -U first: some compilers define a level of their own.
  target_compile_options(ramsoak_hardening INTERFACE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${level}>")
endif()

# Relocations read-only once resolved, all resolved at start-up.
ramsoak_harden_link(LINKER:-z,relro "-z,?(no)?relro")
ramsoak_harden_link(LINKER:-z,now "-z,?(now|lazy)")
