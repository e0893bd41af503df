// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The per-block work and report of ramsoak.
#ifndef RAMSOAK_RAMSOAK_H
#define RAMSOAK_RAMSOAK_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t ramsoak_pause_us = 20000;

// Fills the whole block with the low 8 bits of its ordinal, so that
// neighbouring blocks always differ.
void fill_whole_block(void *block, size_t length, int32_t ordinal);

// Prints the running total as one progress line on standard output.
void report_total(int32_t total_mib);

#endif
