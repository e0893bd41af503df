// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "fill_loop.h"

#include <cstdlib>

int32_t
parse_block_limit(int argc, char **argv)
{
	if (argc < 2)
		return -1;

	// strtol reads what atoi reads (blanks, one sign, decimal digits,
	// no digits as 0) but clamps instead of overflowing; the clamp to
	// 32 bits keeps a huge number huge rather than wrapping it.
	long n = strtol(argv[1], nullptr, 10);
	if (n > INT32_MAX)
		return INT32_MAX;
	if (n < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(n);
}
