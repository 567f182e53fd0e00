// SPDX-License-Identifier: GPL-2.0-or-later
#include "memory_map.h"

namespace {

// Turns an address into an offset by trying a list of window bases in order, so reads and writes
// through any mirror reach the same byte. For an address below a base the unsigned subtraction
// wraps to a huge value, so the one size test checks both ends of the window. With the RAM bases,
// 0x80000010 fails against the first base and gives 0x10 from the second.
int64_t window_offset(uint32_t address, const uint32_t *bases, int count, uint32_t size) {
  for (int i = 0; i < count; ++i)
    if (address - bases[i] < size) return address - bases[i];
  return -1;
}

constexpr uint32_t RAM_BASES[] = {0x00000000, 0x80000000, 0xA0000000};
constexpr uint32_t SCRATCH_BASES[] = {0x1F800000, 0x9F800000};
constexpr uint32_t ROM_BASES[] = {0x1F000000, 0x9F000000, 0xBF000000};

int64_t scratch_offset(uint32_t address) {
  return window_offset(address, SCRATCH_BASES, 2, PSX_SCRATCHPAD_SIZE);
}

int64_t rom_offset(uint32_t address) { return window_offset(address, ROM_BASES, 3, CART_ROM_SIZE); }

}  // namespace

int64_t ram_offset(uint32_t address) { return window_offset(address, RAM_BASES, 3, PSX_RAM_SIZE); }

uint8_t bus_read(const cartridge_state &state, uint32_t address) {
  if (const int64_t off = ram_offset(address); off >= 0) return state.ram[off];
  if (const int64_t off = scratch_offset(address); off >= 0) return state.scratchpad[off];
  if (const int64_t off = rom_offset(address); off >= 0) return state.rom[off];
  return 0xFF;
}

bool bus_writable(uint32_t address) {
  return ram_offset(address) >= 0 || scratch_offset(address) >= 0;
}

bool bus_write(cartridge_state &state, uint32_t address, uint8_t value, memory_changes *changes) {
  if (const int64_t off = ram_offset(address); off >= 0) {
    state.ram[off] = value;
    // Offsets are recorded, not addresses, so writes through different mirrors merge into one
    // span; a store at offset 5 adds [5, 6).
    if (changes) changes->ram.add(static_cast<uint32_t>(off), static_cast<uint32_t>(off + 1));
    return true;
  }
  if (const int64_t off = scratch_offset(address); off >= 0) {
    state.scratchpad[off] = value;
    if (changes)
      changes->scratchpad.add(static_cast<uint32_t>(off), static_cast<uint32_t>(off + 1));
    return true;
  }
  return false;
}
