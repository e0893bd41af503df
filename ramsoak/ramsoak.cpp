// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "ramsoak.h"

#include <cstdio>
#include <cstring>

void
fill_whole_block(void *block, size_t length, int32_t ordinal)
{
	memset(block, ordinal & 0xff, length);
}

void
report_total(int32_t total_mib)
{
	// The unit is the MiB, but the line has always said MB.  Standard
	// output keeps its default buffering: a line at a time on a
	// terminal, in larger pieces into a pipe or a file.
	printf("Allocated %d MB\n", total_mib);
}
