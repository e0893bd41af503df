// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The skeleton both programs share: parse_block_limit reads the optional
// block limit from the command line, and fill_loop requests, writes,
// counts, reports and paces blocks of 1 MiB until that limit is reached
// or the heap refuses a request.
#ifndef RAMSOAK_FILL_LOOP_H
#define RAMSOAK_FILL_LOOP_H

#include <cstddef>
#include <cstdint>

// Size of one block in MiB; one request is this many times 1 << 20 bytes.
constexpr int32_t block_size_mib = 1;
constexpr size_t block_bytes = static_cast<size_t>(block_size_mib) << 20;

// What sets one program apart from the other.
struct tool_profile {
	// Writes the whole block; ordinal counts the blocks of the run from 1.
	void (*work)(void *block, size_t length, int32_t ordinal);
	// Told the running total in MiB after each block; may be null.
	void (*report)(int32_t total_mib);
	// Pause after every block written, in microseconds.
	uint32_t pause_us;
};

// The first argument read as by atoi, saturated to the 32-bit range;
// -1, meaning no limit, when there is none.  Later arguments are ignored.
int32_t parse_block_limit(int argc, char **argv);

// Runs until block_limit blocks are written or a request fails.  A
// negative limit is never reached.  Blocks are kept until the process
// ends.
void fill_loop(int32_t block_limit, const tool_profile *profile);

#endif
