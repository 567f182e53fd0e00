// SPDX-License-Identifier: GPL-2.0-or-later
// What the mode byte says runs on the PSX side, and the cartlink command's
// start of every job that talks to the cartridge.
#pragma once

#include <cstdint>

#include "cartridge_check.h"
#include "job_context.h"

// "reflash" (0x48), "no-game" (0x01), "game" (0x02) or "other".
const char *mode_name(uint8_t mode);
// The same for people: "QNL3 reflash tool", "no game", "game", "unknown program".
const char *mode_meaning(uint8_t mode);

// Wakes the cartridge and reads the mode byte into *mode. With a needed
// side, refuses a mode that does not serve it (reflash: only 0x48; game:
// anything but 0x01), with a message. *mode, when given, gets the mode byte.
job_result wake_cartridge(job_context &ctx, uint8_t *mode);
job_result wake_for(job_context &ctx, psx_side needed, uint8_t *mode = nullptr);
