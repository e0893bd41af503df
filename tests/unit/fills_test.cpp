// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "ramsoak.h"
#include "ramsoak_quiet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t mib = size_t{1} << 20;
constexpr size_t guard = 4096;
constexpr unsigned char poison = 0xa5;

// A real block with poisoned guards on both sides, to catch a fill that
// strays outside it or leaves a byte unwritten.
struct guarded_block {
	std::vector<unsigned char> bytes =
	    std::vector<unsigned char>(guard + mib + guard, poison);

	void *
	start()
	{
		return bytes.data() + guard;
	}
	unsigned char
	at(size_t offset) const
	{
		return bytes[guard + offset];
	}
	bool
	guards_intact() const
	{
		// One index walks both guards, bytes[i] before the block and bytes[guard + mib + i] after
		// it, so 4096 passes check 8192 bytes.
		for (size_t i = 0; i < guard; i++)
			if (bytes[i] != poison ||
			    bytes[guard + mib + i] != poison)
				return false;
		return true;
	}
};

// The first offset whose byte is not want(offset), or mib if none.
template <typename F>
size_t
first_mismatch(const guarded_block &b, F want)
{
	for (size_t i = 0; i < mib; i++)
		if (b.at(i) != want(i))
			return i;
	// Valid offsets end at mib - 1, so mib can't be mistaken for a mismatch, and a failed
	// comparison with it prints where the first wrong byte lies.
	return mib;
}

struct whole_case {
	int32_t ordinal;
	unsigned char want;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case with it instead of
// dumping the raw bytes of the struct.
void
PrintTo(const whole_case &c, std::ostream *os)
{
	*os << "ordinal " << c.ordinal;
}

class fill_whole_block_cases : public testing::TestWithParam<whole_case> {};

TEST_P(fill_whole_block_cases, every_byte_is_the_low_byte_of_the_ordinal)
{
	const whole_case &c = GetParam();
	guarded_block b;
	fill_whole_block(b.start(), mib, c.ordinal);
	EXPECT_EQ(first_mismatch(b, [&](size_t) { return c.want; }), mib)
	    << "ordinal " << c.ordinal;
	EXPECT_TRUE(b.guards_intact());
}

// The cases sit around the wrap of the low byte: 255 gives 0xff, 256 gives 0x00 and 257 gives 0x01
// again. INT32_MAX is 0x7fffffff, whose low byte is 0xff.
INSTANTIATE_TEST_SUITE_P(ordinals, fill_whole_block_cases,
    testing::Values(whole_case{1, 0x01}, whole_case{2, 0x02},
	whole_case{255, 0xff}, whole_case{256, 0x00}, whole_case{257, 0x01},
	whole_case{INT32_MAX, 0xff}));

TEST(fill_whole_block, consecutive_blocks_differ)
{
	guarded_block a;
	guarded_block b;
	// The step of 97 tries seven pairs, from 1 and 2 up to 583 and 584. The fill writes one value
	// throughout, so byte 0 stands for its block.
	for (int32_t n = 1; n < 600; n += 97) {
		fill_whole_block(a.start(), mib, n);
		fill_whole_block(b.start(), mib, n + 1);
		EXPECT_NE(a.at(0), b.at(0))
		    << "ordinals " << n << ", " << n + 1;
	}
}

unsigned char
strip_byte(size_t offset)
{
	// Offset 131072 lies in strip 256, which wraps to 0. The sizes are written out, so a change to
	// strip_bytes shows up as a mismatch.
	return static_cast<unsigned char>((offset / 512) % 256);
}

TEST(fill_block_strips, every_byte_holds_its_strip_index_mod_256)
{
	guarded_block b;
	fill_block_strips(b.start(), mib, 1);
	EXPECT_EQ(first_mismatch(b, strip_byte), mib);
	EXPECT_TRUE(b.guards_intact());
}

TEST(fill_block_strips, named_strips)
{
	guarded_block b;
	fill_block_strips(b.start(), mib, 1);
	struct {
		size_t strip;
		unsigned char want;
	} const cases[] = {{0, 0x00}, {1, 0x01}, {255, 0xff}, {256, 0x00},
	    {1024, 0x00}, {2047, 0xff}};
	for (const auto &c : cases) {
		// Checking the first and the last byte of a strip catches a boundary that is off by even
		// one byte.
		EXPECT_EQ(b.at(c.strip * 512), c.want) << "strip " << c.strip;
		EXPECT_EQ(b.at(c.strip * 512 + 511), c.want)
		    << "strip " << c.strip;
	}
}

TEST(fill_block_strips, every_block_gets_the_same_contents)
{
	guarded_block first;
	guarded_block later;
	fill_block_strips(first.start(), mib, 1);
	fill_block_strips(later.start(), mib, 257);
	EXPECT_EQ(memcmp(first.start(), later.start(), mib), 0);
}

} // namespace
