// SPDX-License-Identifier: GPL-2.0-or-later
// Test data: bytes that differ from block to block and from seed to seed,
// so that a shifted, repeated or mixed-up copy shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> pattern(size_t size, uint8_t seed);
