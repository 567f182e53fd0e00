// SPDX-License-Identifier: GPL-2.0-or-later
#include "parport_lines.h"

#include <ieee1284.h>

uint8_t pc_status_from_lines(int lines) {
  // A negative error code would come out as an ordinary status byte here, so callers must test for
  // it first.
  return static_cast<uint8_t>((lines ^ S1284_INVERTED) & 0xFF);
}

int lines_from_pc_status(uint8_t status) { return (status ^ S1284_INVERTED) & 0xFF; }

uint8_t lines_from_pc_control(uint8_t control) {
  // 0x24 gives 0x0F: the direction bit is masked off, three clear bits are inverted.
  return static_cast<uint8_t>((control ^ C1284_INVERTED) & 0x0F);
}

uint8_t pc_control_from_lines(uint8_t lines) {
  return static_cast<uint8_t>((lines ^ C1284_INVERTED) & 0x0F);
}
