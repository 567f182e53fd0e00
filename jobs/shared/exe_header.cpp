// SPDX-License-Identifier: GPL-2.0-or-later
// PS-X EXE header fields.
#include "exe_header.h"

#include <cstring>

namespace {

// Decodes header fields in two stages, each behind a length check so that short input is not read
// past its end. Words are built bytewise, independent of host order and alignment: 00 00 01 80
// gives 0x80010000.
uint32_t little_endian_word(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

exe_header read_exe_header(const uint8_t *bytes, size_t size) {
  exe_header header;
  if (bytes == nullptr || size < EXE_HEADER_SIZE || std::memcmp(bytes, "PS-X", 4) != 0)
    return header;
  header.ok = true;
  header.pc = little_endian_word(bytes + 0x10);
  header.text = little_endian_word(bytes + 0x18);
  // With 0x20 bytes the header is ok but not sized.
  if (size < EXE_SIZES_END) return header;
  header.sized = true;
  header.text_size = little_endian_word(bytes + 0x1C);
  header.fill_address = little_endian_word(bytes + 0x28);
  header.fill_size = little_endian_word(bytes + 0x2C);
  return header;
}
