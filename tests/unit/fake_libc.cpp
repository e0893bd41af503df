// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "fake_libc.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {
// The linker's symbol wrapping matches these names literally, so they need C linkage: a call to
// malloc lands in __wrap_malloc, and __real_malloc reaches the C library.
void *__real_malloc(size_t size);
int __real_usleep(useconds_t us);
void *__wrap_malloc(size_t size);
int __wrap_usleep(useconds_t us);
}

fake_libc_state fake_libc;
static bool armed;

void
fake_libc_arm(int fail_from)
{
	// This forgets the blocks of an earlier run without freeing them, so fake_libc_disarm has to
	// come before arming again.
	fake_libc = fake_libc_state();
	fake_libc.fail_from = fail_from;
	armed = true;
}

void
fake_libc_disarm()
{
	armed = false;
	for (void *block : fake_libc.blocks)
		free(block);
	fake_libc.blocks.clear();
}

void
fake_libc_event(const std::string &event)
{
	if (!fake_libc.log.empty())
		fake_libc.log += ' ';
	fake_libc.log += event;
}

void *
__wrap_malloc(size_t size)
{
	if (!armed)
		return __real_malloc(size);

	// The log and the vectors allocate too; keep them out of the count.
	armed = false;
	fake_libc.requests++;
	fake_libc.sizes.push_back(size);
	fake_libc_event("M");
	void *block = nullptr;
	// With fail_from 3, requests 1 and 2 get memory and every later one gets null; a refused
	// request is still counted and logged but adds nothing to blocks.
	if (fake_libc.fail_from == 0 ||
	    fake_libc.requests < fake_libc.fail_from) {
		block = __real_malloc(size);
		if (block != nullptr) {
			memset(block, fake_poison, size);
			fake_libc.blocks.push_back(block);
		}
	}
	armed = true;
	return block;
}

int
__wrap_usleep(useconds_t us)
{
	if (!armed)
		return __real_usleep(us);

	armed = false;
	fake_libc.pauses++;
	fake_libc_event("P" + std::to_string(us));
	armed = true;
	return 0;
}
