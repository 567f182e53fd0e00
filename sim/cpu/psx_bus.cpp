// SPDX-License-Identifier: GPL-2.0-or-later
#include "psx_bus.h"

// The mask drops the top three bits, so 0x80001000 and 0xA0001000 both give 0x00001000. An address
// from 0x20000000 to 0x7FFFFFFF, or from 0xC0000000 up, gives nothing.
std::optional<uint32_t> psx_physical(uint32_t address) {
  if (address < 0x20000000) return address;
  if (address >= 0x80000000 && address < 0xC0000000) return address & 0x1FFFFFFF;
  return std::nullopt;
}

psx_place psx_locate(uint32_t address) {
  const auto physical = psx_physical(address);
  if (!physical) return {};
  const uint32_t p = *physical;
  // The remainder folds the four views onto one store: 0x00200010 becomes offset 0x10.
  if (p < PSX_RAM_MIRRORED) return {psx_area::ram, static_cast<uint32_t>(p % PSX_RAM_SIZE)};
  // Unsigned subtraction wraps when p lies below the base and gives a huge number, so one
  // comparison checks both ends of the range. The scratchpad test below works the same way.
  if (p - PSX_ROM_PHYSICAL < CART_ROM_SIZE) return {psx_area::rom, p - PSX_ROM_PHYSICAL};
  if (p - PSX_SCRATCHPAD_PHYSICAL < PSX_SCRATCHPAD_SIZE)
    return {psx_area::scratchpad, p - PSX_SCRATCHPAD_PHYSICAL};
  if (p >= PSX_IO_PHYSICAL && p < PSX_IO_END) return {psx_area::io, p - PSX_IO_PHYSICAL};
  return {};
}

std::optional<uint8_t> psx_bus_read(const cartridge_state &state, uint32_t address) {
  const psx_place place = psx_locate(address);
  switch (place.area) {
    case psx_area::ram:
      return state.ram[place.offset];
    case psx_area::rom:
      return state.rom[place.offset];
    case psx_area::scratchpad:
      return state.scratchpad[place.offset];
    case psx_area::io:
      return 0;
    case psx_area::none:
      break;
  }
  return std::nullopt;
}

bool psx_bus_write(cartridge_state &state, uint32_t address, uint8_t value) {
  const psx_place place = psx_locate(address);
  switch (place.area) {
    case psx_area::ram:
      state.ram[place.offset] = value;
      return true;
    case psx_area::scratchpad:
      state.scratchpad[place.offset] = value;
      return true;
    case psx_area::io:
      return true;
    // Refused, with the state left unchanged.
    case psx_area::rom:
    case psx_area::none:
      break;
  }
  return false;
}
