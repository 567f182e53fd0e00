// SPDX-License-Identifier: GPL-2.0-or-later
#include "psx_image.h"

#include "soak_process.h"

namespace {

// Models the emulated address space as three byte strings, each seen through several address
// windows. Reads and writes turn an address into an offset by trying the windows of one area after
// another, and the range calls repeat this byte by byte. load replaces the strings with the
// contents of a state directory.
constexpr uint32_t RAM_WINDOWS[] = {0x00000000, 0x80000000, 0xA0000000};
constexpr uint32_t SCRATCH_WINDOWS[] = {0x1F800000, 0x9F800000};
constexpr uint32_t ROM_WINDOWS[] = {0x1F000000, 0x9F000000, 0xBF000000};

// The test against the window's start comes first so that the unsigned subtraction cannot wrap.
// For the scratchpad 0x9F8003FF gives 0x3FF, while 0x9F800400 gives 0x400, which is not below the
// size, and so -1.
long offset_in(const uint32_t *windows, int n, uint32_t size, uint32_t address) {
  for (int i = 0; i < n; ++i)
    if (address >= windows[i] && address - windows[i] < size) return address - windows[i];
  return -1;
}

long scratch_offset_of(uint32_t a) { return offset_in(SCRATCH_WINDOWS, 2, SCRATCH_SIZE, a); }
long rom_offset_of(uint32_t a) { return offset_in(ROM_WINDOWS, 3, ROM_SIZE, a); }

bool load_exact(const std::string &path, std::string &into, std::string &error) {
  std::string content;
  if (!read_file(path, content)) {
    error = "cannot read " + path;
    return false;
  }
  // The string passed in sets the size the file must have, so it must already be full length; on
  // failure it is left untouched.
  if (content.size() != into.size()) {
    error = path + " has " + std::to_string(content.size()) + " bytes";
    return false;
  }
  into = std::move(content);
  return true;
}

}  // namespace

long ram_offset_of(uint32_t a) { return offset_in(RAM_WINDOWS, 3, RAM_SIZE, a); }

uint8_t psx_image::read(uint32_t a) const {
  if (long o = ram_offset_of(a); o >= 0) return static_cast<uint8_t>(ram[o]);
  if (long o = scratch_offset_of(a); o >= 0) return static_cast<uint8_t>(scratch[o]);
  if (long o = rom_offset_of(a); o >= 0) return static_cast<uint8_t>(rom[o]);
  return 0xFF;
}

void psx_image::write(uint32_t a, uint8_t v) {
  if (long o = ram_offset_of(a); o >= 0)
    ram[o] = static_cast<char>(v);
  else if (long s = scratch_offset_of(a); s >= 0)
    scratch[s] = static_cast<char>(v);
}

std::string psx_image::read_range(uint32_t address, uint32_t n) const {
  std::string out(n, '\0');
  // address + i wraps at 32 bits, so two bytes from 0xFFFFFFFF are an unmapped 0xFF and then RAM
  // byte 0.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(read(address + i));
  return out;
}

void psx_image::write_range(uint32_t address, const std::string &bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    write(address + static_cast<uint32_t>(i), static_cast<uint8_t>(bytes[i]));
}

bool psx_image::load(const std::string &dir, std::string &error) {
  return load_exact(dir + "/ram.bin", ram, error) &&
         load_exact(dir + "/scratchpad.bin", scratch, error) &&
         load_exact(dir + "/rom.bin", rom, error);
}
