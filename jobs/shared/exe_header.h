// SPDX-License-Identifier: GPL-2.0-or-later
// The PS-X EXE header, 32-bit little-endian fields: the "PS-X" magic, the
// initial program counter (offset 0x10) and the text address (offset 0x18),
// which is all runexe uses; then the text size (0x1C) and the range the
// console's loader clears (memfill: address 0x28, size 0x2C).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from the start of the file that hold everything runexe reads.
constexpr size_t EXE_HEADER_SIZE = 0x1C;
// Bytes that hold the text size and the memfill range too.
constexpr size_t EXE_SIZES_END = 0x30;

struct exe_header {
  bool ok = false;            // the bytes begin with "PS-X" and reach the text address
  uint32_t pc = 0;            // initial program counter
  uint32_t text = 0;          // address the body is loaded to
  bool sized = false;         // the bytes reach the memfill size as well
  uint32_t text_size = 0;     // bytes of the body that are the program
  uint32_t fill_address = 0;  // memfill: where the loader clears memory
  uint32_t fill_size = 0;     // and how many bytes
};

// Reads the header from the first `size` bytes of a file. A header that does
// not begin with "PS-X", or ends before the text address, is not ok and gives
// no addresses. The sizes are read (sized) where the bytes reach them.
exe_header read_exe_header(const uint8_t *bytes, size_t size);
