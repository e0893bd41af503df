// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The heap refusing for real: on a 32-bit processor the address space
// runs out before 5000 blocks, with no limit set by anyone, and each run
// must still end with 0 and with its lines.  Both runs together hold
// gigabytes, so ctest runs this test alone, and suites of other builds
// on the same host take turns at it.
#include "build_under_test.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int block_limit = 5000;
// A 32-bit address space is 4 GiB at most, and less under a 32-bit
// kernel: most of it is more than half.
constexpr int most_blocks = 2048;
// Two whole address spaces at once, and room for the rest.
constexpr uint64_t needed_mib = uint64_t{10} * 1024;

// The memory this machine can give without swapping, in MiB.
uint64_t
available_mib()
{
	std::ifstream meminfo("/proc/meminfo");
	std::string key;
	uint64_t kib = 0;
	std::string unit;
	while (meminfo >> key >> kib >> unit)
		if (key == "MemAvailable:")
			return kib / 1024;
	return 0;
}

// Holds the host's turn at the test until the process ends: two at once,
// from builds for two architectures, would each find the memory free
// and then need it twice.  No turn is taken where the lock cannot be.
void
take_the_hosts_turn()
{
	int fd = open("/tmp/ramsoak-gigabytes.lock",
	    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
		close(fd);
		fd = -1;
	}
	if (fd < 0)
		perror("the lock of the host's turn");
}

TEST(gigabytes, a_32_bit_heap_refuses_before_5000_blocks)
{
	if (sizeof(void *) != 4)
		GTEST_SKIP() << "a 64-bit address space has room for "
			     << block_limit << " blocks";
	if (static_build)
		GTEST_SKIP()
		    << "the dynamic build's suite runs it: the loop and "
		       "its refusal are the same code";
	take_the_hosts_turn();
	if (available_mib() < needed_mib)
		GTEST_SKIP() << "it needs " << needed_mib
			     << " MiB of memory available, and "
			     << available_mib() << " are";

	run_options options;
	options.timeout_s = 600;
	options.resident_cap = uint64_t{5} * 1024 * mib;
	const std::vector<std::string> args = {std::to_string(block_limit)};
	// Side by side: each has an address space of its own.  ramsoak's
	// lines wait in their pipe while ramsoak-quiet is read to its end.
	child_process loud = spawn_program(ramsoak_bin, args, options);
	child_process quiet = spawn_program(ramsoak_quiet_bin, args, options);
	run_result q = finish_program(quiet);
	run_result r = finish_program(loud);

	EXPECT_EQ(describe_status(q.status), "exit 0");
	EXPECT_EQ(q.out, "");
	EXPECT_EQ(q.err, "");
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.err, "");
	int blocks = count_lines(r.out);
	EXPECT_EQ(r.out, progress_lines(1, blocks));
	EXPECT_LT(blocks, block_limit);
	EXPECT_GE(blocks, most_blocks);

	// Every block written is resident: the peak holds them all.
	uint64_t loud_mib = uint64_t(r.usage.ru_maxrss) / 1024;
	uint64_t quiet_mib = uint64_t(q.usage.ru_maxrss) / 1024;
	EXPECT_GE(loud_mib, uint64_t(blocks));
	EXPECT_GE(quiet_mib, uint64_t(most_blocks));
	RecordProperty("ramsoak_blocks", blocks);
	RecordProperty("ramsoak_peak_mib", int(loud_mib));
	RecordProperty("ramsoak_quiet_peak_mib", int(quiet_mib));
	printf("ramsoak: %d blocks, %llu MiB at its peak; ramsoak-quiet: "
	       "%llu MiB at its peak\n",
	    blocks, static_cast<unsigned long long>(loud_mib),
	    static_cast<unsigned long long>(quiet_mib));
}

} // namespace
