// SPDX-License-Identifier: GPL-2.0-or-later
// A 32-bit little-endian MIPS ELF executable built byte by byte, so that the
// tests need no cross compiler.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct elf_segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t address = 0;
  std::vector<uint8_t> bytes;    // the file bytes
  uint32_t memory_size = 0;      // at least bytes.size(); the rest is BSS
  std::optional<uint32_t> load;  // p_paddr, where it is loaded; none: address
};

struct elf_file {
  uint16_t type = 2;       // ET_EXEC
  uint16_t machine = 8;    // EM_MIPS
  uint8_t word_class = 1;  // ELFCLASS32
  uint8_t byte_order = 1;  // ELFDATA2LSB
  uint32_t entry = 0;
  uint32_t flags = 0;  // e_flags: 0 is MIPS I code, not position-independent
  std::vector<elf_segment> segments;
};

// The ELF header, the program headers, then each segment's bytes.
std::vector<uint8_t> elf_bytes(const elf_file &elf);
