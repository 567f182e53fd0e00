// SPDX-License-Identifier: GPL-2.0-or-later
// Real parallel ports, reached through libieee1284 (ppdev where it can).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "port_backend.h"

// Opens the real port called name ("parport0" or "/dev/parport0"). On success
// sets *base to the port's own I/O base address. On failure returns nullptr
// and sets *reason to what was tried and why, with a hint the user can act
// on; lpt names the table entry (1..4) for the message.
std::unique_ptr<port_backend> parport_open_named(int lpt, const std::string &name, uint16_t *base,
                                                 std::string *reason);

// Opens the index-th (0-based) port that the system lists, as above. Absent
// ports give nullptr with a reason.
std::unique_ptr<port_backend> parport_open_nth(int lpt, int index, uint16_t *base,
                                               std::string *reason);

// A port the system lists, as the opening functions would find it.
struct parport_listing {
  std::string name;  // parport0, or a legacy address such as 0x378
  std::string file;  // its device file, "" when it has none
  unsigned long base = 0;
};

// The port parport_open_named (wanted not empty) or parport_open_nth
// (index) would open, found without opening it; nothing when there is none.
std::optional<parport_listing> parport_target(const std::string &wanted, int index);
