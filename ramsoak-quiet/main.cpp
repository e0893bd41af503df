// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// ramsoak-quiet: take up memory a block of 1 MiB at a time, writing each
// block in small strips, silently, at most 100 blocks a second.
#include "fill_loop.h"
#include "ramsoak_quiet.h"

int
main(int argc, char **argv)
{
	static const tool_profile profile = {
	    fill_block_strips,
	    nullptr,
	    ramsoak_quiet_pause_us,
	};

	fill_loop(parse_block_limit(argc, argv), &profile);
	return 0;
}
