// SPDX-License-Identifier: GPL-2.0-or-later
// An ELF file's parts: its PT_LOAD segments, each loaded at p_paddr and run
// at p_vaddr, p_memsz beyond p_filesz its BSS; and what it asks of the CPU
// (e_flags, PT_TLS, .MIPS.abiflags) that the R3000 does not have.
#include <algorithm>

#include "program_parts.h"

namespace {

// ELF header and program header fields (32-bit, little-endian).
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint16_t ET_REL = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t ET_DYN = 3;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_TLS = 7;
constexpr uint32_t PT_MIPS_ABIFLAGS = 0x70000003;
// The header fields read below end at byte 52 at the latest (the half at 50), so one reach of this
// size covers them all.
constexpr uint64_t ELF_HEADER_SIZE = 52;
constexpr uint64_t PROGRAM_HEADER_SIZE = 32;
constexpr uint64_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SHF_ALLOC = 0x2;
// The most of a section name table read for a refusal's words.
constexpr uint32_t LARGEST_SECTION_NAMES = 0x100000;
// e_flags
constexpr uint32_t EF_MIPS_PIC = 0x2;
constexpr uint32_t EF_MIPS_CPIC = 0x4;
constexpr int EF_MIPS_ARCH_SHIFT = 28;  // the top four bits: 0 is MIPS I
// .MIPS.abiflags: the byte of fp_abi; these values ask for an FPU.
constexpr size_t ABIFLAGS_FP_ABI = 7;
// The value 3, soft float, is left out because it needs no FPU.
constexpr uint8_t FP_ABI_HARD[] = {1, 2, 4, 5, 6, 7};

// How to link a program for the PSX, for the refusals of files that are not.
constexpr const char *HOW_TO_LINK =
    "link it with -static -no-pie and a linker script (or -Wl,-Ttext-segment=ADDRESS) that "
    "places it in PSX RAM";

// Does no bounds check: the caller must have made sure that at + 1 lies within b.
uint16_t half_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// As half_at, but at + 3 must lie within b. Each byte is widened to unsigned first, so the shift
// by 24 cannot touch a sign bit.
uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// "MIPS32 instructions": the instruction set e_flags names, above MIPS I.
std::string arch_name(uint32_t flags) {
  // Indexed by the top four bits of e_flags: 0x50000000 >> 28 is 5, MIPS32. Entry 0 stays empty
  // because r3000_lacks asks only for values above 0; those past the table, 11 to 15, are given as
  // numbers.
  static const char *const names[] = {"",
                                      "MIPS II",
                                      "MIPS III",
                                      "MIPS IV",
                                      "MIPS V",
                                      "MIPS32",
                                      "MIPS64",
                                      "MIPS32 release 2",
                                      "MIPS64 release 2",
                                      "MIPS32 release 6",
                                      "MIPS64 release 6"};
  const uint32_t arch = flags >> EF_MIPS_ARCH_SHIFT;
  if (arch < sizeof names / sizeof *names) return std::string(names[arch]) + " instructions";
  return "instructions of EF_MIPS_ARCH " + std::to_string(arch);
}

// What the ELF header and program headers ask of the CPU that an R3000
// does not have. The .MIPS.abiflags bytes are read where they lie within
// what the file may hold.
std::vector<std::string> r3000_lacks(program_file &file, uint32_t flags,
                                     const std::vector<uint32_t> &types,
                                     const std::vector<uint64_t> &offsets) {
  std::vector<std::string> lacks;
  if (flags >> EF_MIPS_ARCH_SHIFT) lacks.push_back(arch_name(flags) + " (e_flags)");
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] != PT_MIPS_ABIFLAGS) continue;
    // When the byte cannot be reached, the float test is passed over and the others still run.
    // Only the first header of this type is looked at.
    if (file.reach(offsets[i] + ABIFLAGS_FP_ABI + 1) != reach_result::reached) break;
    const uint8_t fp_abi = file.bytes()[offsets[i] + ABIFLAGS_FP_ABI];
    for (uint8_t hard : FP_ABI_HARD)
      if (fp_abi == hard) lacks.push_back("hard-float code (.MIPS.abiflags)");
    break;
  }
  for (uint32_t type : types)
    if (type == PT_TLS) {
      lacks.push_back("thread-local storage (PT_TLS)");
      break;
    }
  // With both flags set only the first line is given, so one cause is not listed twice.
  if (flags & EF_MIPS_PIC)
    lacks.push_back("position-independent code (EF_MIPS_PIC)");
  else if (flags & EF_MIPS_CPIC)
    lacks.push_back("abicalls code (EF_MIPS_CPIC)");
  return lacks;
}

}  // namespace

// Names the sections that take up memory and start within the part's run addresses. Whatever
// cannot be read or makes no sense leaves the list empty instead of failing, so a caller must do
// without names if need be.
std::vector<std::string> elf_sections_in(program_file &file, const program_part &part) {
  std::vector<std::string> names;
  if (file.reach(ELF_HEADER_SIZE) != reach_result::reached) return names;
  const uint32_t table = word_at(file.bytes(), 32);
  const uint16_t entry_size = half_at(file.bytes(), 46);
  const uint16_t count = half_at(file.bytes(), 48);
  const uint16_t strings_index = half_at(file.bytes(), 50);
  // strings_index must be below count because it picks a header out of the table read next; a
  // wrong entry size would put every field in the wrong place.
  if (table == 0 || count == 0 || entry_size != SECTION_HEADER_SIZE || strings_index >= count)
    return names;
  std::vector<uint8_t> headers, strings;
  if (!file.read_at(table, count * SECTION_HEADER_SIZE, headers)) return names;
  const size_t strings_at = strings_index * SECTION_HEADER_SIZE;
  const uint32_t strings_size = word_at(headers, strings_at + 20);
  // The size comes from the file, so it is held to the limit before that many bytes are asked for.
  if (strings_size > LARGEST_SECTION_NAMES ||
      !file.read_at(word_at(headers, strings_at + 16), strings_size, strings))
    return names;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = i * SECTION_HEADER_SIZE;
    const uint32_t name = word_at(headers, at), flags = word_at(headers, at + 8),
                   address = word_at(headers, at + 12), size = word_at(headers, at + 20);
    // One unsigned comparison tests both ends, as an address below part.run wraps to a huge
    // number. With run 0x80010000 and memory_size 0x100, 0x800100ff is inside, while 0x8000ffff
    // and 0x80010100 are not.
    if (!(flags & SHF_ALLOC) || size == 0 || address - part.run >= part.memory_size) continue;
    std::string text;
    // A name offset past the table gives an empty text, which is skipped below; a name with no
    // zero byte ends with the table.
    for (size_t c = name; c < strings.size() && strings[c] != 0; ++c)
      text += static_cast<char>(strings[c]);
    if (!text.empty()) names.push_back(text);
  }
  return names;
}

// Goes from the ELF header to the program headers and then to the segments' bytes, reaching
// further into the file only when the step before has passed. False with a reason means the file
// will not do; on a read error it returns false without setting reason. p may be partly filled by
// then. The ELF magic is not tested here.
bool read_elf_program(program_file &file, program_layout &p, std::string &reason) {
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
    // This type and ET_REL come before the general refusal so that their messages can say how to
    // link the program instead.
    if (half_at(b, 16) == ET_DYN) {
      reason = std::string(
                   "it is a position-independent executable (ELF type ET_DYN), which "
                   "cannot be loaded at fixed addresses; ") +
               HOW_TO_LINK;
      return false;
    }
    if (half_at(b, 16) == ET_REL) {
      reason =
          std::string("it is a relocatable object file (ELF type ET_REL), not a linked program; ") +
          HOW_TO_LINK;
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
  // The entry size matters only when there are entries; a file with none goes on to the refusal
  // that it has nothing to load.
  if (count > 0 && entry_size != PROGRAM_HEADER_SIZE) {
    reason = "its ELF program headers are " + std::to_string(entry_size) +
             " bytes each, not the 32 of a 32-bit ELF file";
    return false;
  }
  // Summed in 64 bits: a table at 0xfffffff0 with one header ends at 0x100000010, where 32 bits
  // would wrap to 0x10 and look reachable.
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
  uint64_t needed = 0;
  std::vector<uint32_t> types;
  std::vector<uint64_t> offsets;
  for (uint16_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> &b = file.bytes();
    const size_t at = table + static_cast<size_t>(i) * PROGRAM_HEADER_SIZE;
    // Kept for every header, not just PT_LOAD, and pushed before the continue: r3000_lacks uses
    // one index for both lists.
    types.push_back(word_at(b, at));
    offsets.push_back(word_at(b, at + 4));
    if (word_at(b, at) != PT_LOAD) continue;
    program_part s;
    s.segment = i;
    s.offset = word_at(b, at + 4);
    s.run = word_at(b, at + 8);
    s.load = word_at(b, at + 12);
    s.file_size = word_at(b, at + 16);
    s.memory_size = word_at(b, at + 20);
    // Comes before the empty segment is skipped, so one with file bytes but p_memsz 0 is refused,
    // not dropped. The BSS size below also needs it, as the subtraction would wrap.
    if (s.file_size > s.memory_size) {
      reason = segment_name(i) + " has more bytes in the file (p_filesz " + short_hex(s.file_size) +
               ") than in memory (p_memsz " + short_hex(s.memory_size) + ")";
      return false;
    }
    if (s.memory_size == 0) continue;
    // Both address ranges may end exactly at 2^32: 0xfffffff0 with 0x10 bytes passes, with 0x11 it
    // is refused.
    for (const auto &[name, start] : {std::pair{"p_vaddr", s.run}, std::pair{"p_paddr", s.load}})
      if (static_cast<uint64_t>(start) + s.memory_size > 0x100000000ull) {
        reason = segment_name(i) + "'s p_memsz " + short_hex(s.memory_size) + " from " + name +
                 " " + short_hex(start) + " runs past 0xffffffff";
        return false;
      }
    // needed becomes the furthest file byte of all segments, so a single reach below covers them.
    // A segment that is all BSS asks nothing of the file.
    if (s.file_size > 0) needed = std::max(needed, s.offset + s.file_size);
    // The BSS lies behind the file's bytes at the load address, not the run address: load
    // 0x80010000 with 0x800 bytes in the file and 0x1000 in memory leaves 0x800 bytes from
    // 0x80010800.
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
    // When the file's size is not known, the number of bytes read stands in for it. The first
    // segment in header order that passes this end is the one named.
    const uint64_t size = file.size().value_or(file.bytes().size());
    for (const program_part &s : p.parts)
      if (s.offset + s.file_size > size) {
        reason = segment_name(s.segment) + "'s bytes (" + std::to_string(s.file_size) +
                 " at offset " + short_hex(s.offset) + ") run past the end of the file (" +
                 std::to_string(size) + " bytes)";
        return false;
      }
  }
  // Listed last, once the layout has held. What it finds does not make the read fail: the list
  // goes to the caller in p along with a true result.
  p.not_for_r3000 = r3000_lacks(file, word_at(file.bytes(), 36), types, offsets);
  return true;
}
