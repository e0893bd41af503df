// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Linked into the programs only.  They keep every block until they exit,
// by design, so in a build with the address sanitizer a leak report at
// exit would list them all and turn status 0 into a failure.
#if defined(__SANITIZE_ADDRESS__)
#define RAMSOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAMSOAK_ASAN 1
#endif
#endif

#ifdef RAMSOAK_ASAN
extern "C" const char *
__lsan_default_options()
{
	return "detect_leaks=0";
}
#endif
