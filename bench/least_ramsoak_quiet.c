/* SPDX-FileCopyrightText: 2026 The ramsoak authors */
/* SPDX-License-Identifier: MIT */
/*
 * The least program that does ramsoak-quiet's work: the same requests,
 * strip fills and pauses, and nothing else.  The yardstick of the
 * benchmark.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	/* atoi is all a yardstick needs: its runs have small limits. */
	int limit = argc > 1 ? atoi(argv[1]) : -1; /* NOLINT(cert-err34-c) */

	for (int done = 0;; done++) {
		char *block = malloc(1 << 20);
		if (block == NULL || done == limit)
			return 0;
		for (size_t s = 0; s < 2048; s++)
			memset(block + s * 512, (int)(s & 0xff), 512);
		__asm__ volatile("" : : "r"(block) : "memory");
		usleep(10000);
	}
}
