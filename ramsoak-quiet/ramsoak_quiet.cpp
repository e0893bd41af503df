// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "ramsoak_quiet.h"

#include <cstring>

void
fill_block_strips(void *block, size_t /* length */, int32_t /* ordinal */)
{
	auto *strip = static_cast<unsigned char *>(block);

	for (size_t s = 0; s < strips_per_block; s++) {
		memset(strip, static_cast<int>(s & 0xff), strip_bytes);
		strip += strip_bytes;
	}
}
