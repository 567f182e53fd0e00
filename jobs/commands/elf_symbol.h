// SPDX-License-Identifier: GPL-2.0-or-later
// A symbol's value from the symbol table of a 32-bit little-endian ELF
// file (the program `run` loaded): how `cartlink console --elf` finds the
// program's console. Every offset and size in the file is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False with reason (one line, no full stop) when the file is no such ELF
// file, has no symbol table or no symbol of that name.
bool find_elf_symbol(const std::vector<uint8_t> &file, const std::string &name, uint32_t &value,
                     std::string &reason);
