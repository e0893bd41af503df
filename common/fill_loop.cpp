// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "fill_loop.h"

#include <cstdlib>
#include <unistd.h>

// Nothing reads a block again once it is written, so to the optimiser
// the writes are dead stores and the whole request-and-fill may vanish.
// Handing the address to an asm that may read all memory keeps them,
// at the cost of no instruction at all.
static inline void
keep_block(void *block)
{
	asm volatile("" : : "r"(block) : "memory");
}

void
fill_loop(int32_t block_limit, const tool_profile *profile)
{
	int32_t blocks_done = 0;

	for (;;) {
		// The request comes before the limit test: a limit of N makes
		// N + 1 requests, and the last block is left untouched.
		void *block = malloc(block_bytes);
		if (block == nullptr)
			return;
		if (blocks_done == block_limit)
			return;

		profile->work(block, block_bytes, blocks_done + 1);
		keep_block(block);
		blocks_done++;

		if (profile->report != nullptr)
			profile->report(blocks_done * block_size_mib);
		usleep(profile->pause_us);
	}
}
