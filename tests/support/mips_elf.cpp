// SPDX-License-Identifier: GPL-2.0-or-later
#include "mips_elf.h"

#include <cstring>

namespace {

// Builds the ELF image in one byte vector: the ELF header and program headers are sized first and
// zeroed, then each segment fills its program header and appends its bytes. The helpers overwrite
// bytes that must already exist, low byte first. word_class and byte_order change only their
// identification bytes; the layout stays 32-bit little-endian.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> elf_bytes(const elf_file &elf) {
  constexpr size_t header = 52, entry = 32;
  std::vector<uint8_t> b(header + entry * elf.segments.size(), 0);
  std::memcpy(b.data(),
              "\x7f"
              "ELF",
              4);
  b[4] = elf.word_class;
  b[5] = elf.byte_order;
  b[6] = 1;  // EV_CURRENT
  put16(b, 16, elf.type);
  put16(b, 18, elf.machine);
  put32(b, 20, 1);
  put32(b, 24, elf.entry);
  put32(b, 28, static_cast<uint32_t>(header));  // program headers right after
  put32(b, 36, elf.flags);
  put16(b, 40, static_cast<uint16_t>(header));
  put16(b, 42, static_cast<uint16_t>(entry));
  put16(b, 44, static_cast<uint16_t>(elf.segments.size()));
  for (size_t i = 0; i < elf.segments.size(); ++i) {
    const elf_segment &s = elf.segments[i];
    const size_t at = header + entry * i;
    put32(b, at, s.type);
    // Taken before the insert below, so the size is this segment's offset: two segments, the first
    // of 16 bytes, start at 52 + 2 * 32 = 116 and at 132.
    put32(b, at + 4, static_cast<uint32_t>(b.size()));  // offset: where the bytes go
    put32(b, at + 8, s.address);
    put32(b, at + 12, s.load.value_or(s.address));
    put32(b, at + 16, static_cast<uint32_t>(s.bytes.size()));
    put32(b, at + 20, s.memory_size);
    put32(b, at + 24, 7);
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
  }
  return b;
}
