// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Stand-ins for malloc and usleep, linked in with the linker's symbol
// wrapping, so that the run loop can be watched without test hooks in
// the code under test.  While disarmed they pass straight through to the
// C library; while armed they count requests, fail them on demand, keep
// a log of events and skip the real sleep.
#ifndef RAMSOAK_TESTS_FAKE_LIBC_H
#define RAMSOAK_TESTS_FAKE_LIBC_H

#include <cstddef>
#include <string>
#include <vector>

struct fake_libc_state {
	int requests = 0;
	int fail_from = 0; // first request, from 1, to yield no memory
	int pauses = 0;
	std::vector<void *> blocks; // what each request returned
	std::vector<size_t> sizes; // what each request asked for
	std::string log; // "M P20000 ..." in call order
};

extern fake_libc_state fake_libc;

// Arms the stand-ins with a fresh state; requests from fail_from on fail
// (0: none fails).  Fresh blocks are filled with fake_poison.
void fake_libc_arm(int fail_from);

// Disarms them and frees the blocks handed out while armed.
void fake_libc_disarm();

// Appends an event to the shared log, for callbacks of the tests.
void fake_libc_event(const std::string &event);

constexpr unsigned char fake_poison = 0x5a;

#endif
