// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the PS-X EXE header reader. The input is the start of a file,
// copied to a heap block of exactly its size so that a read past it is
// caught by AddressSanitizer.
//
// Checked: a header is taken exactly when the bytes begin with "PS-X" and
// reach the end of the text address field (offset 0x1C); its two addresses
// are the little-endian words at 0x10 and 0x18; a refused header gives no
// addresses; the addresses hang on no byte beyond the first 0x1C; and the
// sizes (text size at 0x1C, memfill at 0x28 and 0x2C) are read exactly when
// the bytes reach 0x30.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exe_header.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t reference_word(const uint8_t *p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value * 256 + p[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);

  exe_header header = read_exe_header(size > 0 ? bytes.get() : nullptr, size);
  bool expected_ok =
      size >= 0x1C && bytes[0] == 'P' && bytes[1] == 'S' && bytes[2] == '-' && bytes[3] == 'X';
  check(header.ok == expected_ok);
  if (expected_ok) {
    check(header.pc == reference_word(bytes.get() + 0x10));
    check(header.text == reference_word(bytes.get() + 0x18));
    check(header.sized == (size >= 0x30));
    if (header.sized)
      check(header.text_size == reference_word(bytes.get() + 0x1C) &&
            header.fill_address == reference_word(bytes.get() + 0x28) &&
            header.fill_size == reference_word(bytes.get() + 0x2C));
  } else {
    check(header.pc == 0 && header.text == 0);
  }

  // Only the first 0x1C bytes count: a longer file with other bytes behind
  // them reads the same.
  if (size > 0x1C) {
    exe_header first = read_exe_header(bytes.get(), 0x1C);
    check(first.ok == header.ok && first.pc == header.pc && first.text == header.text);
  }
  return 0;
}
