// SPDX-License-Identifier: GPL-2.0-or-later
#include "data_pattern.h"

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : bytes) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after few steps.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}
