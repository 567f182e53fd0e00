// SPDX-License-Identifier: GPL-2.0-or-later
#include "psx_exe.h"

#include <algorithm>

// Builds the file image in memory: a zero-filled header with a magic text and three fields written
// low byte first, then the body.
std::vector<uint8_t> psx_exe(uint32_t pc, uint32_t text, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> file(PSX_EXE_HEADER_SIZE + body.size(), 0);
  const char magic[] = "PS-X EXE";
  // Copies eight characters, leaving out the literal's closing zero.
  std::copy_n(magic, 8, file.begin());
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put32(0x10, pc);
  put32(0x18, text);
  put32(0x1C, static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), file.begin() + PSX_EXE_HEADER_SIZE);
  return file;
}
