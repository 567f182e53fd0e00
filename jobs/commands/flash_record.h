// SPDX-License-Identifier: GPL-2.0-or-later
// What cartlink serve keeps of the flashes it runs, so that a client that
// went away can learn how one ended (rom last): a copy of the ROM as it was
// before each flash, the last 8 of them, and a record of the last flash,
// in $XDG_STATE_HOME/cartlink (~/.local/state/cartlink without it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct flash_record {
  std::string when;       // "2027-01-02 10:12:03 UTC"
  std::string image;      // the image, as the client named it
  std::string port;       // "LPT1 (unix:/tmp/cart.sock)"
  std::string rom_state;  // unchanged, unknown, flashed, verified
  int exit_status = 0;
  bool client_to_the_end = true;  // the client was there when the flash ended
  std::string kept_rom;           // the server's copy of the ROM as it was; "" none
};

// The folder, made (mode 0700) when it is missing; "" with problem set
// when it cannot be.
std::string state_folder(std::string &problem);

// Keeps rom as a new rom-before-flash-DATE-TIME.bin, written whole or not
// at all, and removes all but the newest 8 such copies. The path, or ""
// with problem set.
std::string keep_rom_copy(const std::vector<uint8_t> &rom, std::string &problem);

// The record of the last flash, replaced whole. False with problem set.
bool write_flash_record(const flash_record &record, std::string &problem);

// False when there is none (problem empty) or it cannot be read (problem).
bool read_flash_record(flash_record &record, std::string &problem);

// The copies rom-before-flash keeps.
inline constexpr size_t KEPT_ROM_COPIES = 8;
