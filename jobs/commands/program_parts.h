// SPDX-License-Identifier: GPL-2.0-or-later
// A program as its file describes it, before the load is planned: its parts
// (an ELF file's loadable segments, a PS-X EXE's text), each with its load
// and run addresses and its bytes' place in the file, its BSS ranges and
// its entry point. One reader for each format; both read only the headers
// and the bytes up to the end of the last part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program_file.h"

// A part of the program as the file describes it.
struct program_part {
  int segment = -1;  // the ELF program header's index; -1: a PS-X EXE's text
  uint32_t load = 0, run = 0;
  uint64_t offset = 0;  // of its bytes in the file
  uint32_t file_size = 0, memory_size = 0;
};

// A range to send, with the words that name it in a refusal.
struct planned_range {
  std::string name;  // "segment 3's load range", "the load range", "segment 4's BSS"
  uint32_t address = 0;
  uint32_t size = 0;
  int64_t offset = -1;  // of its bytes in the file; -1: zeros
};

// The parts of a program and its BSS ranges (at their load addresses).
struct program_layout {
  const char *kind = "";
  uint32_t entry = 0;
  std::vector<program_part> parts;
  std::vector<planned_range> bss;
  // What the file says it is built with that the PSX's R3000 (MIPS I)
  // cannot run: "MIPS32 release 2 instructions (e_flags)", ...
  std::vector<std::string> not_for_r3000;
};

// Each reads its format (the file begins with its magic). False with the
// reason, one line, when the file cannot be loaded; false with reason empty
// when reading it failed.
bool read_exe_program(program_file &file, program_layout &p, std::string &reason);
bool read_elf_program(program_file &file, program_layout &p, std::string &reason);

// The names of the allocated sections of an ELF file that lie in part's
// run range, from its section headers, in their order; none when the file
// has none or they lie past what it may hold.
std::vector<std::string> elf_sections_in(program_file &file, const program_part &part);

// For the readers' reasons: "0x1c", "segment 3", and why bytes up to end
// are more than the file may hold.
std::string short_hex(uint64_t value);
std::string segment_name(int index);
std::string too_large(uint64_t end);
