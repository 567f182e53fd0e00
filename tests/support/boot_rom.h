// SPDX-License-Identifier: GPL-2.0-or-later
// ROM images with a boot header, which cartlink rom flash wants before it
// programs one: at header_at (0x80 pre-boot, 0x00 post-boot) the entry
// point, little-endian, then the ID "Licensed by Sony Computer
// Entertainment Inc.", then the message and a zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> bootable_rom(std::vector<uint8_t> image, uint32_t header_at = 0x80,
                                  uint32_t entry = 0x1F000100, const std::string &message = "");
