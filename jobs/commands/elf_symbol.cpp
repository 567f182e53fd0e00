// SPDX-License-Identifier: GPL-2.0-or-later
#include "elf_symbol.h"

#include <cstring>

namespace {

constexpr uint32_t SHT_SYMTAB = 2;
constexpr size_t SECTION_HEADER = 40;
constexpr size_t SYMBOL = 16;

uint32_t word_at(const std::vector<uint8_t> &b, uint64_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t half_at(const std::vector<uint8_t> &b, uint64_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
bool inside(const std::vector<uint8_t> &b, uint64_t at, uint64_t size) {
  return at <= b.size() && size <= b.size() - at;
}

}  // namespace

bool find_elf_symbol(const std::vector<uint8_t> &file, const std::string &name, uint32_t &value,
                     std::string &reason) {
  if (file.size() < 52 ||
      std::memcmp(file.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      file[4] != 1 || file[5] != 1) {
    reason = "it is no 32-bit little-endian ELF file";
    return false;
  }
  const uint32_t sections = word_at(file, 32);
  const uint16_t entry_size = half_at(file, 46), count = half_at(file, 48);
  if (entry_size < SECTION_HEADER || !inside(file, sections, uint64_t{entry_size} * count)) {
    reason = "its section headers lie outside the file";
    return false;
  }
  bool had_table = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t header = sections + uint64_t{entry_size} * i;
    if (word_at(file, header + 4) != SHT_SYMTAB) continue;
    had_table = true;
    const uint32_t offset = word_at(file, header + 16), size = word_at(file, header + 20);
    const uint32_t link = word_at(file, header + 24);
    if (link >= count || !inside(file, offset, size)) continue;
    const uint64_t strings_header = sections + uint64_t{entry_size} * link;
    const uint32_t strings = word_at(file, strings_header + 16);
    const uint32_t strings_size = word_at(file, strings_header + 20);
    if (!inside(file, strings, strings_size)) continue;
    for (uint64_t s = offset; s + SYMBOL <= uint64_t{offset} + size; s += SYMBOL) {
      const uint32_t at = word_at(file, s);
      if (at >= strings_size || name.size() >= strings_size - at) continue;
      if (std::memcmp(file.data() + strings + at, name.c_str(), name.size() + 1) != 0) continue;
      value = word_at(file, s + 4);
      return true;
    }
  }
  reason = had_table ? "it has no symbol " + name : "it has no symbol table (was it stripped?)";
  return false;
}
