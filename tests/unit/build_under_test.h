// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// What the build under test was compiled with, as far as the tests must
// know it.
#ifndef RAMSOAK_TESTS_BUILD_UNDER_TEST_H
#define RAMSOAK_TESTS_BUILD_UNDER_TEST_H

#include "sanitizers.h"

#ifdef RAMSOAK_ASAN
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

#if defined(RAMSOAK_ASAN) || defined(RAMSOAK_UBSAN)
constexpr bool any_sanitizer = true;
#else
constexpr bool any_sanitizer = false;
#endif

// The programs of a cross build run under user-mode emulation: the
// emulator, with its arguments, separated by blanks.
#ifdef RAMSOAK_EMULATOR
constexpr bool emulated = true;
constexpr const char *emulator_command = RAMSOAK_EMULATOR;
#else
constexpr bool emulated = false;
constexpr const char *emulator_command = "";
#endif

// The address sanitizer reserves terabytes of shadow memory at start-up,
// which no address-space limit of a test leaves room for; qemu-user
// accepts an address-space limit from the program and never applies it,
// so that a run bounded by one alone would be unbounded.
#define SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                    \
	do {                                                                   \
		if (address_sanitizer)                                         \
			GTEST_SKIP()                                           \
			    << "the address sanitizer's shadow memory "        \
			       "does not fit under an address-space "          \
			       "limit";                                        \
		if (emulated)                                                  \
			GTEST_SKIP() << "qemu-user does not apply "            \
					"address-space limits";                \
	} while (0)

#endif
