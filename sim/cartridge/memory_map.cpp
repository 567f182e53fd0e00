// SPDX-License-Identifier: GPL-2.0-or-later
#include "memory_map.h"

namespace {

// Translates PSX addresses into offsets within the emulated memories and moves single bytes
// through that translation. The windows of one area lead to the same storage, so a byte written
// through one can be read through another. RAM is tried first, then the scratchpad, then, for
// reads only, the ROM.
std::optional<uint32_t> window_offset(uint32_t address, const uint32_t *bases, int count,
                                      uint32_t size) {
  // The unsigned subtraction checks both ends at once: an address below the base wraps to a large
  // number and fails the size test. 0x9F800010 matches the second scratchpad base with offset
  // 0x10.
  for (int i = 0; i < count; ++i)
    if (address - bases[i] < size) return address - bases[i];
  return std::nullopt;
}

constexpr uint32_t RAM_BASES[] = {0x00000000, 0x80000000, 0xA0000000};
constexpr uint32_t SCRATCH_BASES[] = {0x1F800000, 0x9F800000};
constexpr uint32_t ROM_BASES[] = {0x1F000000, 0x9F000000, 0xBF000000};

std::optional<uint32_t> scratch_offset(uint32_t address) {
  return window_offset(address, SCRATCH_BASES, 2, PSX_SCRATCHPAD_SIZE);
}

std::optional<uint32_t> rom_offset(uint32_t address) {
  return window_offset(address, ROM_BASES, 3, CART_ROM_SIZE);
}

}  // namespace

std::optional<uint32_t> ram_offset(uint32_t address) {
  return window_offset(address, RAM_BASES, 3, PSX_RAM_SIZE);
}

uint8_t bus_read(const cartridge_state &state, uint32_t address) {
  if (auto off = ram_offset(address)) return state.ram[*off];
  if (auto off = scratch_offset(address)) return state.scratchpad[*off];
  if (auto off = rom_offset(address)) return state.rom[*off];
  return 0xFF;
}

bool bus_writable(uint32_t address) {
  return ram_offset(address).has_value() || scratch_offset(address).has_value();
}

bool bus_write(cartridge_state &state, uint32_t address, uint8_t value, memory_changes *changes) {
  if (auto off = ram_offset(address)) {
    state.ram[*off] = value;
    // The span's end is exclusive, hence the + 1 for a single byte.
    if (changes) changes->ram.add(*off, *off + 1);
    return true;
  }
  if (auto off = scratch_offset(address)) {
    state.scratchpad[*off] = value;
    if (changes) changes->scratchpad.add(*off, *off + 1);
    return true;
  }
  return false;
}
