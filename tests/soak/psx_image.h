// SPDX-License-Identifier: GPL-2.0-or-later
// What the emulated PSX holds, as the soak driver models it from cartsim's
// documented memory map, independently of the emulator's own code:
//   RAM (2 MiB)        at 0x00000000, 0x80000000 and 0xA0000000
//   scratchpad (1 KiB) at 0x1F800000 and 0x9F800000
//   cartridge ROM      at 0x1F000000, 0x9F000000 and 0xBF000000 (read-only
//                      to block writes)
// Reads anywhere else give 0xFF; writes there are dropped.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t RAM_SIZE = 0x200000;
constexpr uint32_t SCRATCH_SIZE = 0x400;
constexpr uint32_t ROM_SIZE = 0x80000;
constexpr uint32_t STAGING = 0x80040000;

struct psx_image {
  std::string ram = std::string(RAM_SIZE, '\0');
  std::string scratch = std::string(SCRATCH_SIZE, '\0');
  std::string rom = std::string(ROM_SIZE, '\xff');

  uint8_t read(uint32_t address) const;
  // A byte of a block write: stored in RAM or the scratchpad, else dropped.
  void write(uint32_t address, uint8_t value);
  // The bytes a block read of n bytes from address gives.
  std::string read_range(uint32_t address, uint32_t n) const;
  void write_range(uint32_t address, const std::string &bytes);

  // ram.bin, scratchpad.bin and rom.bin of a cartsim state directory.
  bool load(const std::string &state_dir, std::string &error);
};

// RAM offset of a RAM-window address, or -1.
long ram_offset_of(uint32_t address);
