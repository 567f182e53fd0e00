// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartridge_state.h"

#include <algorithm>
#include <cstring>

namespace {
// Builds the contents of a fresh cartridge and the version record it reports. Each ROM byte is
// computed from its offset alone: header text, boot header, or an address pattern elsewhere. The
// record's count byte and its text are stored apart and joined only when the reply is built, so
// the two may disagree in length.
constexpr char ROM_HEADER_TEXT[] = "CARTSIM ROM";
constexpr uint32_t ROM_HEADER_SIZE = 0x10;

// The pre-boot header, so that the PSX would start the cartridge: the entry
// point, the ID the BIOS looks for, and a message, zero-filled to 0x100.
constexpr uint32_t BOOT_HEADER_START = 0x80;
constexpr uint32_t BOOT_HEADER_END = 0x100;
constexpr uint32_t BOOT_ENTRY = 0x1F000100;  // the code after the header
constexpr char BOOT_ID[] = "Licensed by Sony Computer Entertainment Inc.";
constexpr char BOOT_MESSAGE[] = "cartsim emulated cartridge";

uint8_t boot_header_byte(uint32_t at) {  // at: from BOOT_HEADER_START
  // Least significant byte first, so offsets 0 to 3 give 00 01 00 1F.
  if (at < 4) return static_cast<uint8_t>(BOOT_ENTRY >> (8 * at));
  at -= 4;
  if (at < sizeof BOOT_ID - 1) return static_cast<uint8_t>(BOOT_ID[at]);
  at -= sizeof BOOT_ID - 1;
  return at < sizeof BOOT_MESSAGE - 1 ? static_cast<uint8_t>(BOOT_MESSAGE[at]) : 0;
}
}  // namespace

uint8_t fresh_rom_byte(uint32_t offset) {
  if (offset < ROM_HEADER_SIZE)
    return offset < std::strlen(ROM_HEADER_TEXT) ? static_cast<uint8_t>(ROM_HEADER_TEXT[offset])
                                                 : 0;
  if (offset >= BOOT_HEADER_START && offset < BOOT_HEADER_END)
    return boot_header_byte(offset - BOOT_HEADER_START);
  // Offset 0x1234 gives 0x34 ^ 0x12 = 0x26.
  return static_cast<uint8_t>((offset ^ (offset >> 8) ^ (offset >> 16)) & 0xFF);
}

std::vector<uint8_t> fresh_rom_image() {
  std::vector<uint8_t> rom(CART_ROM_SIZE);
  for (uint32_t i = 0; i < CART_ROM_SIZE; ++i) rom[i] = fresh_rom_byte(i);
  return rom;
}

cartridge_state fresh_cartridge_state() {
  cartridge_state state;
  state.rom = fresh_rom_image();
  set_version_record(state, 0x03, 0x01, 0x00, "cartsim emulated cartridge");
  return state;
}

void set_version_record(cartridge_state &state, uint8_t b0, uint8_t b1, uint8_t b2,
                        const std::string &text) {
  // The cut keeps the length within the single count byte set below.
  state.version_text = text.substr(0, 255);
  state.version_header = {b0, b1, b2, static_cast<uint8_t>(state.version_text.size())};
}

std::vector<uint8_t> version_record_bytes(const cartridge_state &state) {
  const std::size_t count = state.version_header[3];
  std::vector<uint8_t> record(state.version_header.begin(), state.version_header.end());
  // The count decides the size: a count of 5 with the text "ab" sends 61 62 00 00 00 after the
  // header, and a longer text is cut.
  record.resize(4 + count, 0);
  const std::size_t text = std::min(count, state.version_text.size());
  std::copy_n(state.version_text.begin(), text, record.begin() + 4);
  return record;
}
