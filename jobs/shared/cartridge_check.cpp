// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartridge_check.h"

#include <cstdio>

#include "cartlink.h"
#include "job_result.h"

// Wakes the cartridge before asking for its mode, then compares the mode with the side needed. For
// a game just CART_MODE_NO_GAME is turned away, while reflash accepts a single mode.
int16_t wake_and_check_mode(psx_side needed) {
  if (cart_connect() != 0) return classic_code::no_answer;
  int16_t mode = cart_query_mode();
  if (mode < 0) return classic_code::mode_unread;
  if (needed == psx_side::game && mode == CART_MODE_NO_GAME) {
    std::fputs("PSX must be in game.\n", stderr);
    return classic_code::wrong_mode;
  }
  if (needed == psx_side::reflash && mode != CART_MODE_REFLASH) {
    std::fputs("Run the QL3 reflash tool!\n", stderr);
    return classic_code::wrong_mode;
  }
  return 0;
}
