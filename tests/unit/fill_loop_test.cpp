// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "fake_libc.h"
#include "fill_loop.h"
#include "ramsoak.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct seen {
	std::vector<void *> blocks;
	std::vector<size_t> lengths;
	std::vector<int32_t> ordinals;
	std::vector<int32_t> totals;
} seen;

void
logging_work(void *block, size_t length, int32_t ordinal)
{
	seen.blocks.push_back(block);
	seen.lengths.push_back(length);
	seen.ordinals.push_back(ordinal);
	fake_libc_event("W" + std::to_string(ordinal));
}

void
logging_report(int32_t total_mib)
{
	seen.totals.push_back(total_mib);
	fake_libc_event("R" + std::to_string(total_mib));
}

// Runs fill_loop under the stand-ins; the fixture disarms them again
// even when an assertion fails.
void
run(int32_t limit, int fail_from, const tool_profile &profile)
{
	seen = {};
	fake_libc_arm(fail_from);
	fill_loop(limit, &profile);
}

class fill_loop_run : public testing::Test {
protected:
	void
	TearDown() override
	{
		fake_libc_disarm();
	}
};

const tool_profile reporting = {logging_work, logging_report, 20000};
const tool_profile quiet = {logging_work, nullptr, 10000};

struct loop_case {
	const char *name;
	int32_t limit;
	int fail_from;
	const tool_profile *profile;
	const char *want;
};

void
PrintTo(const loop_case &c, std::ostream *os)
{
	*os << c.name;
}

class fill_loop_cases : public fill_loop_run,
			public testing::WithParamInterface<loop_case> {};

TEST_P(fill_loop_cases, order_of_requests_work_reports_and_pauses)
{
	const loop_case &c = GetParam();
	run(c.limit, c.fail_from, *c.profile);
	EXPECT_EQ(fake_libc.log, c.want);
}

INSTANTIATE_TEST_SUITE_P(table, fill_loop_cases,
    testing::Values(
	// a limit of 0 requests once and then touches nothing
	loop_case{"limit_0", 0, 0, &reporting, "M"},
	loop_case{"limit_1", 1, 0, &reporting, "M W1 R1 P20000 M"},
	loop_case{
	    "limit_2", 2, 0, &reporting, "M W1 R1 P20000 M W2 R2 P20000 M"},
	loop_case{"limit_3_quiet", 3, 0, &quiet,
	    "M W1 P10000 M W2 P10000 M W3 P10000 M"},
	// without a limit only a failed request ends the run
	loop_case{"no_limit_fails_at_4", -1, 4, &reporting,
	    "M W1 R1 P20000 M W2 R2 P20000 M W3 R3 P20000 M"},
	loop_case{
	    "negative_limit_fails_at_2", -5, 2, &reporting, "M W1 R1 P20000 M"},
	loop_case{
	    "lowest_limit_fails_at_2", INT32_MIN, 2, &quiet, "M W1 P10000 M"},
	// a failed first request ends the run before any write or pause
	loop_case{"first_request_fails", 5, 1, &reporting, "M"},
	loop_case{"first_request_fails_no_limit", -1, 1, &quiet, "M"},
	loop_case{"third_request_fails", 5, 3, &reporting,
	    "M W1 R1 P20000 M W2 R2 P20000 M"},
	// the request at the limit fails: the run ends the same way
	loop_case{"request_at_limit_fails", 2, 3, &reporting,
	    "M W1 R1 P20000 M W2 R2 P20000 M"}),
    [](const testing::TestParamInfo<loop_case> &p) {
	    return std::string(p.param.name);
    });

TEST_F(fill_loop_run, limit_n_gives_n_plus_one_requests_of_one_mib)
{
	run(300, 0, reporting);
	EXPECT_EQ(fake_libc.requests, 301);
	EXPECT_EQ(fake_libc.pauses, 300);
	ASSERT_EQ(seen.ordinals.size(), 300u);
	for (int32_t i = 0; i < 300; i++) {
		EXPECT_EQ(seen.ordinals[size_t(i)], i + 1);
		EXPECT_EQ(seen.totals[size_t(i)], i + 1);
	}
	for (size_t size : fake_libc.sizes)
		EXPECT_EQ(size, size_t{1} << 20);
	for (size_t length : seen.lengths)
		EXPECT_EQ(length, size_t{1} << 20);
}

TEST_F(fill_loop_run, work_gets_the_block_of_its_own_pass)
{
	run(4, 0, quiet);
	ASSERT_EQ(fake_libc.blocks.size(), 5u);
	ASSERT_EQ(seen.blocks.size(), 4u);
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(seen.blocks[i], fake_libc.blocks[i])
		    << "pass " << i + 1;
}

// With the real fill, every written block holds its ordinal and the block
// requested at the limit is neither written nor released.
TEST_F(fill_loop_run, blocks_are_written_in_full_and_the_last_left_untouched)
{
	const tool_profile whole = {fill_whole_block, nullptr, 20000};
	run(3, 0, whole);
	ASSERT_EQ(fake_libc.blocks.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		auto *bytes = static_cast<unsigned char *>(fake_libc.blocks[i]);
		unsigned char want =
		    i < 3 ? static_cast<unsigned char>(i + 1) : fake_poison;
		size_t wrong = 0;
		for (size_t j = 0; j < (size_t{1} << 20); j++)
			if (bytes[j] != want)
				wrong++;
		EXPECT_EQ(wrong, 0u) << "block " << i + 1;
	}
}

} // namespace
