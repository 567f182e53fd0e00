// SPDX-License-Identifier: GPL-2.0-or-later
// Programs for the PSX as files, built byte by byte: a PS-X EXE, and a
// 32-bit little-endian MIPS ELF executable, so that no cross compiler is
// needed.
#pragma once

#include <cstdint>
#include <vector>

// A PS-X EXE: the 2048-byte header with pc and text, then body.
std::vector<uint8_t> psx_exe(uint32_t pc, uint32_t text, const std::vector<uint8_t> &body);

struct elf_segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t address = 0;
  std::vector<uint8_t> bytes;  // the file bytes
  uint32_t memory_size = 0;    // at least bytes.size(); the rest is BSS
};

struct elf_file {
  uint16_t type = 2;      // ET_EXEC
  uint16_t machine = 8;   // EM_MIPS
  uint8_t word_class = 1; // ELFCLASS32
  uint8_t byte_order = 1; // ELFDATA2LSB
  uint32_t entry = 0;
  std::vector<elf_segment> segments;
};

// The ELF header, the program headers, then each segment's bytes.
std::vector<uint8_t> elf_bytes(const elf_file &elf);
