/* SPDX-FileCopyrightText: 2026 The ramsoak authors */
/* SPDX-License-Identifier: MIT */
/*
 * The least program that does ramsoak's work: the same requests, fills,
 * lines and pauses, and nothing else.  The yardstick of the benchmark.
 */
#include <stdio.h>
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
		memset(block, (done + 1) & 0xff, 1 << 20);
		__asm__ volatile("" : : "r"(block) : "memory");
		printf("Allocated %d MB\n", done + 1);
		usleep(20000);
	}
}
