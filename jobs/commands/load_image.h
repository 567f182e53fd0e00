// SPDX-License-Identifier: GPL-2.0-or-later
// A program to run on the PSX, as the ranges of bytes to send and the
// address to start it at, taken from a PS-X EXE (the t_size bytes of text
// after its 2048-byte header, to its text address) or from a 32-bit
// little-endian MIPS ELF executable (each loadable segment's file bytes, to
// its load address p_paddr). Gaps between the ranges are never sent. BSS
// (the header's memfill range, a segment's p_memsz beyond p_filesz) is left
// to the program unless zero_bss asks for zeros; those stop below the
// reflash tool at 0x801f0000.
//
// Everything is checked before the first block goes out: the file's form,
// that each range and each BSS lies in one window of the 2 MiB of main RAM
// (0x00000000, 0x80000000, 0xa0000000), that no two ranges meet in RAM,
// that none overlaps the kernel's RAM (its first 64 KiB) and no sent range
// the reflash tool, and that the entry point is a multiple of 4 in the
// bytes the file gives (a segment's p_vaddr to p_vaddr + p_filesz, the
// EXE's text range), not in BSS. force lets the last three pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program_file.h"

struct load_range {
  uint32_t address = 0;
  uint32_t size = 0;
  const uint8_t *bytes = nullptr;  // in the program_file; nullptr: zeros (BSS)
};

struct load_image {
  const char *kind = "";           // "PS-X EXE" or "ELF"
  uint32_t entry = 0;              // where the PSX starts
  std::vector<load_range> ranges;  // what is sent, in this order
  uint64_t bss_left = 0;           // BSS bytes not sent: the program clears them
  std::vector<std::string> notes;  // lines for the user (no newline) about what is not sent
  // What the file is built with that the PSX's R3000 (MIPS I) cannot run
  // ("MIPS32 release 2 instructions (e_flags)", ...): loaded all the same.
  std::vector<std::string> not_for_r3000;
  // PS-X EXE: bytes after the t_size bytes of text, not sent; -1 when the
  // file goes on but how far is not known (a pipe); 0 for an ELF file.
  int64_t trailing_bytes = 0;
};

struct load_options {
  bool zero_bss = false;
  bool force = false;  // load over the kernel's RAM or the reflash tool, start anywhere
};

bool is_psx_exe(const std::vector<uint8_t> &file);
bool is_elf(const std::vector<uint8_t> &file);

enum class load_problem {
  none,
  bad_file,    // the file is not a program that can be loaded
  read_error,  // reading it failed (a signal included)
};

// Reads what it needs of file and plans the load. On a problem, reason is
// one line (no trailing newline, no full stop) saying why. May throw
// std::bad_alloc.
load_problem make_load_image(program_file &file, const load_options &options, load_image &image,
                             std::string &reason);

// Why a load of size bytes at address cannot go to the PSX, or "": it must
// lie inside the 2 MiB of main RAM in one of its windows (0x00000000,
// 0x80000000, 0xA0000000), and, unless overlap_allowed, keep clear of the
// kernel's RAM at 0x80000000 to 0x8000FFFF and the reflash tool at
// 0x801F0000 to 0x801FFFFF.
std::string load_range_problem(uint32_t address, uint64_t size, bool overlap_allowed);
