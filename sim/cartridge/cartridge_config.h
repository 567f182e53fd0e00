// SPDX-License-Identifier: GPL-2.0-or-later
// How the emulated cartridge behaves, beside what it remembers.
#pragma once

#include <cstdint>
#include <optional>

#include "cartridge_faults.h"
#include "cartridge_state.h"

struct cartridge_config {
  // Status reads between the PC's offer of the final byte of 'B' or 'U' and
  // the cartridge's reply (the time copying or flashing takes).
  uint32_t rom_time = 0;
  // Mode the PSX is in once the program started by 'X' runs.
  uint8_t after_exec_mode = SIM_MODE_GAME;
  cartridge_faults faults;
  // Status reads before the final reply of 'U' alone, where it differs from
  // rom_time (a flash that takes longer than a copy).
  std::optional<uint32_t> flash_time;
};
