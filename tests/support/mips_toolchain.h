// SPDX-License-Identifier: GPL-2.0-or-later
// Debian's MIPS cross toolchain (gcc-mipsel-linux-gnu), for the tests that
// build real PSX programs: where its programs are, and the flags for a
// bare R3000 program with no C library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process_runner.h"

// The program's path in PATH, or "".
std::string find_in_path(const std::string &program);

// Whether mipsel-linux-gnu-gcc and its binutils are there.
bool have_mips_toolchain();

// gcc's flags for a freestanding R3000 program linked at 0x80010000 with
// its entry point at start().
std::vector<std::string> psx_program_flags();

// Runs a program of the toolchain (argv[0] looked up in PATH) in cwd.
process_result run_cross_tool(std::vector<std::string> argv, const std::string &cwd);

// The address of the symbol name in the ELF file elf (a path from cwd), as
// the toolchain's nm lists it; nullopt when nm fails or lists no such symbol.
std::optional<uint32_t> elf_symbol(const std::string &elf, const std::string &name,
                                   const std::string &cwd);
