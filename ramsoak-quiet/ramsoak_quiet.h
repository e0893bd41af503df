// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The per-block work of ramsoak-quiet.
#ifndef RAMSOAK_RAMSOAK_QUIET_H
#define RAMSOAK_RAMSOAK_QUIET_H

#include "fill_loop.h"

#include <cstddef>
#include <cstdint>

constexpr size_t strip_bytes = 512;
constexpr size_t strips_per_block = 2048;
constexpr uint32_t ramsoak_quiet_pause_us = 10000;

static_assert(strip_bytes * strips_per_block == block_bytes,
    "the strips must cover one block exactly");

// Writes the block as strips of strip_bytes, each filled with its index
// modulo 256, from the lowest address up, one fill per strip: a block of
// block_bytes has strips_per_block of them.  It writes no further than
// length.  Every block gets the same contents; the ordinal is not used.
void fill_block_strips(void *block, size_t length, int32_t ordinal);

#endif
