// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdio>

#include "program_parts.h"

// Words the numbers in the readers' refusals: hexadecimal without leading zeros, so 28 gives
// "0x1c", decimal segment names, and a size refusal that quotes LARGEST_PROGRAM_FILE.
std::string short_hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string segment_name(int index) { return "segment " + std::to_string(index); }

std::string too_large(uint64_t end) {
  return "it needs the first " + std::to_string(end) +
         " bytes of the file, more than a program can be (2 MiB of RAM and its headers, " +
         std::to_string(LARGEST_PROGRAM_FILE) + " bytes)";
}
