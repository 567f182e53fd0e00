// SPDX-License-Identifier: GPL-2.0-or-later
// An ELF file's parts: its PT_LOAD segments, each loaded at p_paddr and run
// at p_vaddr, p_memsz beyond p_filesz its BSS.
#include <algorithm>

#include "program_parts.h"

namespace {

// ELF header and program header fields (32-bit, little-endian).
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint64_t ELF_HEADER_SIZE = 52;
constexpr uint64_t PROGRAM_HEADER_SIZE = 32;

// Low byte first: 08 00 reads as 8. The caller must have reached at + 1.
uint16_t half_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise shift into
// the sign bit of an int.
uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Every failure but a read error sets reason, so a false return with reason untouched means that
// the read failed. After a failure p may be partly filled and is not to be used.
bool read_elf_program(program_file &file, program_layout &p, std::string &reason) {
  // Once these 52 bytes are there, the fixed header offsets used below are all in range.
  reach_result r = file.reach(ELF_HEADER_SIZE);
  if (r == reach_result::read_error) return false;
  if (r != reach_result::reached) {
    reason = "its ELF header is cut short: the file holds " + std::to_string(file.bytes().size()) +
             " of its 52 bytes";
    return false;
  }
  {
    const std::vector<uint8_t> &b = file.bytes();
    if (b[4] != ELFCLASS32 || b[5] != ELFDATA2LSB) {
      reason = "it is an ELF file, but not a 32-bit little-endian one";
      return false;
    }
    if (half_at(b, 18) != EM_MIPS) {
      reason = "it is an ELF file, but not for MIPS";
      return false;
    }
    if (half_at(b, 16) != ET_EXEC) {
      reason = "it is an ELF file, but not an executable";
      return false;
    }
  }
  const uint32_t table = word_at(file.bytes(), 28);
  const uint16_t entry_size = half_at(file.bytes(), 42);
  const uint16_t count = half_at(file.bytes(), 44);
  p.kind = "ELF";
  p.entry = word_at(file.bytes(), 24);
  // The entry size matters only when there are entries; a count of 0 goes on to the "nothing to
  // load" message.
  if (count > 0 && entry_size != PROGRAM_HEADER_SIZE) {
    reason = "its ELF program headers are " + std::to_string(entry_size) +
             " bytes each, not the 32 of a 32-bit ELF file";
    return false;
  }
  // Worked out in 64 bits so that a table offset near 4 GiB cannot wrap. A table at 52 with two
  // entries ends at 52 + 64 = 116.
  const uint64_t table_end = table + static_cast<uint64_t>(count) * PROGRAM_HEADER_SIZE;
  r = count > 0 ? file.reach(table_end) : reach_result::reached;
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason = "its program headers end at byte " + std::to_string(table_end) + ": " +
             too_large(table_end);
    return false;
  }
  if (r == reach_result::file_ends) {
    reason = "its ELF program headers run past the end of the file";
    return false;
  }
  // The furthest end of any segment's bytes, so that one reach after the loop covers them all.
  uint64_t needed = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> &b = file.bytes();
    const size_t at = table + static_cast<size_t>(i) * PROGRAM_HEADER_SIZE;
    if (word_at(b, at) != PT_LOAD) continue;
    program_part s;
    // The index in the whole table, counting entries that are not loaded, so messages name the
    // segment by its place in the file.
    s.segment = i;
    s.offset = word_at(b, at + 4);
    s.run = word_at(b, at + 8);
    s.load = word_at(b, at + 12);
    s.file_size = word_at(b, at + 16);
    s.memory_size = word_at(b, at + 20);
    // Checked before the BSS size is worked out, as that unsigned subtraction would wrap.
    if (s.file_size > s.memory_size) {
      reason = segment_name(i) + " has more bytes in the file (p_filesz " + short_hex(s.file_size) +
               ") than in memory (p_memsz " + short_hex(s.memory_size) + ")";
      return false;
    }
    // Only segments empty in both file and memory get this far and are dropped.
    if (s.memory_size == 0) continue;
    // A segment that is all BSS takes nothing from the file, so its offset does not count.
    if (s.file_size > 0) needed = std::max(needed, s.offset + s.file_size);
    // The BSS follows the file bytes at the load address: 0x300 bytes in the file and 0x500 in
    // memory, loaded at 0x80010000, leave 0x200 bytes at 0x80010300.
    if (s.memory_size > s.file_size)
      p.bss.push_back(
          {segment_name(i) + "'s BSS", s.load + s.file_size, s.memory_size - s.file_size, -1});
    p.parts.push_back(s);
  }
  if (p.parts.empty()) {
    reason = "the ELF file has nothing to load";
    return false;
  }
  r = file.reach(needed);
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason = "its segments' bytes end at byte " + std::to_string(needed) + ": " + too_large(needed);
    return false;
  }
  if (r == reach_result::file_ends) {
    // When the file cannot tell its size, the count of bytes held takes its place.
    const uint64_t size = file.size().value_or(file.bytes().size());
    for (const program_part &s : p.parts)
      if (s.offset + s.file_size > size) {
        reason = segment_name(s.segment) + "'s bytes (" + std::to_string(s.file_size) +
                 " at offset " + short_hex(s.offset) + ") run past the end of the file (" +
                 std::to_string(size) + " bytes)";
        return false;
      }
  }
  return true;
}
