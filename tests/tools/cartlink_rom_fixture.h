// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's ROM jobs, each a whole ROM or two ('B' and 2048
// block reads, 'U' and 512 KiB sent), run with the emulated cartridge in
// cartlink's own process: a pass takes a fraction of a second. The
// cartridge starts from a known ROM (old.rom, cartsim --rom) so that a
// backup shows what it held; image.bin is an image to flash. Both carry a
// boot header.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "boot_rom.h"
#include "tool_e2e.h"

using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

inline constexpr size_t ROM_SIZE = 0x80000;

inline bytes padded(bytes b) {
  b.resize(ROM_SIZE, 0xFF);
  return b;
}

inline bool has(const strings &log, const std::string &line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

class CartlinkRom : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    in_process = true;
    put("old.rom", old_rom);
    put("image.bin", image);
  }

  // cartlink with the cartridge holding old.rom, and more cartsim options.
  tool_outcome cl(const strings &args, strings sim_options = {}, process_options extra = {}) {
    sim_options.insert(sim_options.begin(), {"--rom", path("old.rom")});
    return run("cartlink", args, sim_options, std::move(extra));
  }

  const bytes old_rom = bootable_rom(pattern(ROM_SIZE, 9));
  const bytes image = bootable_rom(pattern(1000, 3));
};
