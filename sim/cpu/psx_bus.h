// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX address space as its CPU sees it, one store behind every view:
//   RAM (2 MiB)          physical 0x00000000, mirrored up to 8 MiB
//   cartridge ROM        physical 0x1F000000, 512 KiB, read-only
//   scratchpad (1 KiB)   physical 0x1F800000
//   I/O ports            physical 0x1F801000-0x1F803FFF: reads give 0, writes
//                        are dropped (nothing is emulated behind them)
// kuseg addresses below 0x20000000 are physical; kseg0 (0x80000000) and
// kseg1 (0xA0000000) show the same 512 MiB. Everything else, the BIOS ROM
// at 0x1FC00000 among it, has nothing behind it.
//
// The functions work on the cartridge's state directly, so that whatever
// serves the cable (a debugger's memory reads, say) sees exactly what the
// program sees, with or without a CPU running.
#pragma once

#include <cstdint>
#include <optional>

#include "cartridge_state.h"

constexpr uint32_t PSX_RAM_MIRRORED = 0x800000;  // 8 MiB of addresses, 4 views of RAM
constexpr uint32_t PSX_ROM_PHYSICAL = 0x1F000000;
constexpr uint32_t PSX_SCRATCHPAD_PHYSICAL = 0x1F800000;
constexpr uint32_t PSX_IO_PHYSICAL = 0x1F801000;
constexpr uint32_t PSX_IO_END = 0x1F804000;

enum class psx_area { ram, rom, scratchpad, io, none };

struct psx_place {
  psx_area area = psx_area::none;
  uint32_t offset = 0;  // into the area's store (for io: from PSX_IO_PHYSICAL)
};

// The physical address of a CPU address, or nothing for kseg2 and the kuseg
// addresses above 512 MiB.
std::optional<uint32_t> psx_physical(uint32_t address);

// What is behind a CPU address.
psx_place psx_locate(uint32_t address);

// A byte as the program would load it; nothing where nothing is behind it.
std::optional<uint8_t> psx_bus_read(const cartridge_state &state, uint32_t address);

// Stores a byte as the program would; false for the ROM and where nothing is
// (the I/O ports take the byte and drop it: true).
bool psx_bus_write(cartridge_state &state, uint32_t address, uint8_t value);
