// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Linked into the programs only.  They keep every block until they exit,
// by design, so in a build with the address sanitizer a leak report at
// exit would list them all and turn status 0 into a failure.
#include "sanitizers.h"

#ifdef RAMSOAK_ASAN
extern "C" const char *
__lsan_default_options()
{
	return "detect_leaks=0";
}
#endif
