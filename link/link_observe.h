// SPDX-License-Identifier: GPL-2.0-or-later
// Inside the link library: the reports to the program's observer
// (cartlink.h), and the handshake figures the nibble link counts while one
// is set. With no observer each costs one test of a flag.
#pragma once

#include <cstdint>

#include "cartlink.h"

// True while an observer is set: the nibble link counts then.
extern bool link_counting;
// The figures of the command under way.
extern link_command_report link_current;

// A command starts: a report to the observer unless one runs already (a
// command inside a command is part of the outer one).
void link_observe_begin(char command, uint32_t address, int32_t length);
// The command ends with result; the observer hears the figures. Returns
// result.
int16_t link_observe_end(int16_t result);

// The nibble link's counting, one wait at a time.
inline void link_count_wait(uint32_t reads, uint16_t budget) {
  link_current.status_reads += reads;
  if (reads > link_current.longest_wait) {
    link_current.longest_wait = reads;
    link_current.longest_budget = budget;
  }
}
