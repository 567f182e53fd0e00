// SPDX-License-Identifier: GPL-2.0-or-later
// PC-style register values versus the line values libieee1284 works in.
//
// A PC parallel port inverts some lines in hardware: the status register
// reads Busy inverted (bit 7), and the control register drives nStrobe,
// nAutoFd and nSelectIn inverted (bits 0, 1, 3). libieee1284 reports and
// takes the IEEE 1284 line values instead. The nibble link thinks in PC
// register values, so every value crosses here, and only here.
#pragma once

#include <cstdint>

// Control register bits that libieee1284 cannot carry in write_control.
constexpr uint8_t PC_CONTROL_IRQ_ENABLE = 0x10;
constexpr uint8_t PC_CONTROL_REVERSE = 0x20;  // data lines not driven (input)

// The status register as a PC reads it, from libieee1284's line values.
uint8_t pc_status_from_lines(int lines);

// The line values libieee1284 wants for a PC status value (the inverse).
int lines_from_pc_status(uint8_t status);

// The four control lines for a PC control value, as ieee1284_write_control
// takes them. Bits 4 to 7 are not lines and are dropped; the direction bit
// goes to ieee1284_data_dir instead.
uint8_t lines_from_pc_control(uint8_t control);

// The PC control value for four control line values (bits 4 to 7 are 0).
uint8_t pc_control_from_lines(uint8_t lines);

// True when a PC control value turns the data drivers off.
inline bool pc_control_reverse(uint8_t control) { return (control & PC_CONTROL_REVERSE) != 0; }
