// SPDX-License-Identifier: GPL-2.0-or-later
// The part of a PS-X EXE header that runexe uses: the "PS-X" magic, the
// initial program counter (offset 0x10) and the text address (offset 0x18),
// both 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from the start of the file that hold everything runexe reads.
constexpr size_t EXE_HEADER_SIZE = 0x1C;

struct exe_header {
  bool ok = false;    // the bytes begin with "PS-X" and reach the text address
  uint32_t pc = 0;    // initial program counter
  uint32_t text = 0;  // address the body is loaded to
};

// Reads the header from the first `size` bytes of a file. A header that does
// not begin with "PS-X", or ends before the text address, is not ok and gives
// no addresses.
exe_header read_exe_header(const uint8_t *bytes, size_t size);
