// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// parse_block_limit against a reading written here from the rules alone,
// on many generated arguments.  In a sanitizer build any undefined
// behaviour on the way fails the run too.
#include "fill_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// Blanks, one optional sign, decimal digits; saturated to 32 bits.
int32_t
expected_limit(const std::string &text)
{
	size_t i = 0;
	while (i < text.size() && strchr(" \t\n\v\f\r", text[i]) != nullptr &&
	    text[i] != '\0')
		i++;
	bool negative = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		i++;
	}
	int64_t value = 0; // magnitude, held below 2^32 once saturated
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
		value = value * 10 + (text[i] - '0');
		if (value > (int64_t{1} << 32))
			value = int64_t{1} << 32;
	}
	if (negative)
		value = -value;
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return int32_t(value);
}

int32_t
parsed_limit(const std::string &arg)
{
	std::string text = arg;
	static char name[] = "ramsoak";
	char *argv[] = {name, text.data(), nullptr};
	return parse_block_limit(2, argv);
}

class argument_generator {
public:
	explicit argument_generator(uint64_t seed) : rng(seed)
	{}

	std::string
	next()
	{
		switch (pick(8)) {
		case 0:
			return "";
		case 1:
			return random_bytes(pick(12));
		default:
			return blanks() + signs() + digits() + tail();
		}
	}

private:
	std::mt19937_64 rng;

	size_t
	pick(size_t n)
	{
		return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
	}

	std::string
	blanks()
	{
		static const char set[] = " \t\n\v\f\r";
		std::string s;
		for (size_t n = pick(3) == 0 ? pick(5) : 0; n > 0; n--)
			s += set[pick(6)];
		return s;
	}

	std::string
	signs()
	{
		static const char *const choice[] = {
		    "", "", "", "+", "-", "-", "+-", "--", " -"};
		return choice[pick(9)];
	}

	std::string
	digits()
	{
		std::string s;
		// Around the 32-bit bounds most of the time, up to 60 digits.
		size_t n = pick(4) == 0 ? 1 + pick(60) : 8 + pick(5);
		if (pick(6) == 0)
			s.append(pick(30), '0');
		for (size_t i = 0; i < n; i++)
			s += char('0' + pick(10));
		if (pick(10) == 0)
			s = std::to_string(INT32_MAX - 2 + int64_t(pick(5)));
		return s;
	}

	std::string
	tail()
	{
		return pick(3) == 0 ? random_bytes(1 + pick(4)) : "";
	}

	// Any bytes but NUL, which cannot stand in an argument.
	std::string
	random_bytes(size_t n)
	{
		std::string s;
		for (size_t i = 0; i < n; i++)
			s += char(1 + pick(255));
		return s;
	}
};

TEST(parse_block_limit_property, agrees_with_an_independent_reading)
{
	argument_generator gen(20261221);
	int mismatches = 0;
	for (int i = 0; i < 200000; i++) {
		std::string arg = gen.next();
		int32_t want = expected_limit(arg);
		int32_t got = parsed_limit(arg);
		if (got != want && ++mismatches <= 10)
			ADD_FAILURE() << "argument \"" << arg << "\": got "
				      << got << ", want " << want;
	}
	EXPECT_EQ(mismatches, 0);
}

TEST(parse_block_limit_property, the_reading_itself_meets_the_fixed_cases)
{
	EXPECT_EQ(expected_limit("  -12x"), -12);
	EXPECT_EQ(expected_limit("4294967299"), INT32_MAX);
	EXPECT_EQ(expected_limit("-4294967293"), INT32_MIN);
	EXPECT_EQ(expected_limit("-2147483648"), INT32_MIN);
	EXPECT_EQ(expected_limit("+-1"), 0);
}

} // namespace
