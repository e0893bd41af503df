// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// ramsoak: take up memory a block of 1 MiB at a time, filling each block
// in one piece and printing the running total, at most 50 blocks a second.
#include "fill_loop.h"
#include "ramsoak.h"

int
main(int argc, char **argv)
{
	static const tool_profile profile = {
	    fill_whole_block,
	    report_total,
	    ramsoak_pause_us,
	};

	fill_loop(parse_block_limit(argc, argv), &profile);
	return 0;
}
