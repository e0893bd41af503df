// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "ramsoak_quiet.h"

#include <cstring>

void
fill_block_strips(void *block, size_t length, int32_t /* ordinal */)
{
	auto *strip = static_cast<unsigned char *>(block);
	// The division rounds down: 1 MiB gives 2048 strips, while a length of 1000 gives one and
	// leaves 488 bytes unwritten.
	size_t nstrips = length / strip_bytes;

	for (size_t s = 0; s < nstrips; s++) {
		memset(strip, static_cast<int>(s & 0xff), strip_bytes);
		strip += strip_bytes;
	}
}
