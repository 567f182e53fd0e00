// SPDX-License-Identifier: GPL-2.0-or-later
// Programs for the PSX built by Debian's MIPS cross toolchain
// (gcc-mipsel-linux-gnu), for the tests that load or debug a real program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Why the toolchain's programs (gcc, objcopy, objdump, nm) cannot run
// here, or "" when they can.
std::string mips_toolchain_missing();

// gcc's command line for a freestanding R3000 program: no libraries, no
// PIC, no small data; the caller adds its sources, -o and a script.
std::vector<std::string> mips_gcc_command();

// The value of symbol name in what nm printed, if it is there.
std::optional<uint32_t> nm_symbol(const std::string &nm_output, const std::string &name);
