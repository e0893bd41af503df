/* SPDX-FileCopyrightText: 2026 The ramsoak authors */
/* SPDX-License-Identifier: MIT */
/* The least program there is: the baseline of start-up time and size. */
int
main(void)
{
	return 0;
}
