// SPDX-License-Identifier: GPL-2.0-or-later
// A program to run on the PSX, as one block of bytes for one address and
// the address to start it at: taken from a PS-X EXE (the body from offset
// 0x800 to its text address) or from a 32-bit little-endian MIPS ELF
// executable (its loadable segments from the lowest address on, the gaps
// between them and the part of each beyond its file bytes as zeros).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct load_image {
  std::vector<uint8_t> bytes;
  uint32_t address = 0;   // where bytes[0] goes
  uint32_t entry = 0;     // where the PSX starts
  const char *kind = "";  // "PS-X EXE" or "ELF"
};

bool is_psx_exe(const std::vector<uint8_t> &file);
bool is_elf(const std::vector<uint8_t> &file);

// Converts a PS-X EXE or an ELF file. False with a one-line reason (no
// trailing newline) when the file is neither, or cannot be loaded.
bool make_load_image(const std::vector<uint8_t> &file, load_image &image, std::string &problem);

// Why a load of size bytes at address cannot go to the PSX, or "": it must
// lie inside the 2 MiB of main RAM in one of its windows (0x00000000,
// 0x80000000, 0xA0000000), and, unless overlap_allowed, keep clear of the
// reflash tool at 0x801F0000 to 0x801FFFFF.
std::string load_range_problem(uint32_t address, uint64_t size, bool overlap_allowed);
