// SPDX-License-Identifier: GPL-2.0-or-later
// A PS-X EXE file as the tools read it: a 2 KiB header ("PS-X EXE", the
// initial program counter at 0x10, the text address at 0x18, the body's size
// at 0x1C, all little-endian), then the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t PSX_EXE_HEADER_SIZE = 0x800;

std::vector<uint8_t> psx_exe(uint32_t pc, uint32_t text, const std::vector<uint8_t> &body);
