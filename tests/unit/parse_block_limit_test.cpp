// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "fill_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

int32_t
limit_of(const std::vector<std::string> &args)
{
	std::vector<std::string> texts = args;
	std::vector<char *> argv;
	static char name[] = "ramsoak";
	argv.push_back(name);
	for (std::string &a : texts)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	return parse_block_limit(
	    static_cast<int>(argv.size() - 1), argv.data());
}

struct limit_case {
	std::vector<std::string> args;
	int32_t want;
};

void
PrintTo(const limit_case &c, std::ostream *os)
{
	*os << "args";
	for (const auto &a : c.args)
		*os << " \"" << a << '"';
	*os << " -> " << c.want;
}

class parse_block_limit_cases : public testing::TestWithParam<limit_case> {};

TEST_P(parse_block_limit_cases, reads_as_atoi_with_saturation)
{
	const limit_case &c = GetParam();
	EXPECT_EQ(limit_of(c.args), c.want);
}

INSTANTIATE_TEST_SUITE_P(table, parse_block_limit_cases,
    testing::Values(
	// no argument: no limit
	limit_case{{}, -1},
	// plain numbers
	limit_case{{"0"}, 0}, limit_case{{"3"}, 3}, limit_case{{"100"}, 100},
	limit_case{{"007"}, 7},
	// signs
	limit_case{{"+3"}, 3}, limit_case{{"-5"}, -5}, limit_case{{"-0"}, 0},
	limit_case{{"+"}, 0}, limit_case{{"-"}, 0}, limit_case{{"+-3"}, 0},
	limit_case{{"--3"}, 0},
	// text with no digits where a number should stand reads as 0
	limit_case{{""}, 0}, limit_case{{"abc"}, 0}, limit_case{{"--help"}, 0},
	limit_case{{"x12"}, 0}, limit_case{{"- 3"}, 0},
	// the digits end at the first other character
	limit_case{{"12abc"}, 12}, limit_case{{"3.9"}, 3},
	limit_case{{"4 5"}, 4}, limit_case{{"0x10"}, 0},
	// leading white space of every kind is skipped
	limit_case{{"   7"}, 7}, limit_case{{"\t\n\v\f\r 7"}, 7},
	limit_case{{"  -2"}, -2}, limit_case{{"   "}, 0},
	// only the first argument counts
	limit_case{{"2", "9"}, 2}, limit_case{{"abc", "9"}, 0},
	limit_case{{"", "9"}, 0},
	// the ends of the 32-bit range, and beyond them saturation
	limit_case{{"2147483647"}, INT32_MAX},
	limit_case{{"-2147483648"}, INT32_MIN},
	limit_case{{"2147483648"}, INT32_MAX},
	limit_case{{"-2147483649"}, INT32_MIN},
	limit_case{{"4294967299"}, INT32_MAX},
	limit_case{{"-4294967293"}, INT32_MIN},
	limit_case{{"99999999999999999999999999999999"}, INT32_MAX},
	limit_case{{"-99999999999999999999999999999999"}, INT32_MIN},
	limit_case{{"00000000000000000000000000000042"}, 42}));

} // namespace
