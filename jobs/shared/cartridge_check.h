// SPDX-License-Identifier: GPL-2.0-or-later
// The start every transfer job but runexe's shares: wake the cartridge and
// check that the right program answers on the PSX side.
#pragma once

#include <cstdint>

enum class psx_side {
  game,     // the firmware with a game running (upload, dumpram)
  reflash,  // the QNL3 reflash tool (dumprom, flashrom)
};

// classic_code::done to go on (job_result.h); no_answer when the cartridge
// does not answer the wake-up, mode_unread when the mode query fails,
// wrong_mode when the mode byte says the wrong program runs (with
// "PSX must be in game.\n" or "Run the QL3 reflash tool!\n" on stderr).
int16_t wake_and_check_mode(psx_side needed);
