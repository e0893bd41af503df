// SPDX-License-Identifier: MIT
// What the build under test was compiled with, as far as the tests must
// know it.
#ifndef RAMSOAK_TESTS_SANITIZERS_H
#define RAMSOAK_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define RAMSOAK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAMSOAK_TEST_ASAN 1
#endif
#endif

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define RAMSOAK_TEST_UBSAN 1
#endif
#endif

#ifdef RAMSOAK_TEST_ASAN
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

#if defined(RAMSOAK_TEST_ASAN) || defined(RAMSOAK_TEST_UBSAN)
constexpr bool any_sanitizer = true;
#else
constexpr bool any_sanitizer = false;
#endif

// The address sanitizer reserves terabytes of shadow memory at start-up,
// which no address-space limit of a test leaves room for.
#define SKIP_UNDER_ADDRESS_SANITIZER()                                         \
	do {                                                                   \
		if (address_sanitizer)                                         \
			GTEST_SKIP()                                           \
			    << "the address sanitizer's shadow memory "        \
			       "does not fit under an address-space "          \
			       "limit";                                        \
	} while (0)

#endif
