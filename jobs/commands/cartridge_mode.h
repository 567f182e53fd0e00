// SPDX-License-Identifier: GPL-2.0-or-later
// What the mode byte says runs on the PSX side, the cartlink command's
// start of every job that talks to the cartridge, and its version record.
#pragma once

#include <cstdint>
#include <string>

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

// The cartridge's version record: its four leading bytes as eight hex
// digits, and its text as sent.
struct version_record {
  std::string leading;
  std::string text;
};

// Reads the version record and adds "version" and "version_text" to the
// job's result. False when the link broke off or lost nibbles on the way;
// the caller words that.
bool read_version_record(job_context &ctx, version_record *record);
