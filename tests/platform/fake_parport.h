// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the real-port backend, so that the port table's handling of
// real ports can be tried on any machine: each open is recorded, and what it
// gives (a port at some base, or a failure with a reason) is set up by the
// test beforehand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct fake_port_plan {
  bool present = false;
  uint16_t base = 0;
  std::string reason;  // for an absent port
};

struct fake_parport_state {
  std::map<std::string, fake_port_plan> by_name;  // for parport_open_named
  std::map<int, fake_port_plan> by_index;         // for parport_open_nth
  std::vector<std::string> calls;                 // "named 1 parport0", "nth 2 1"
  int open_ports = 0;                             // fake ports not yet closed
};

fake_parport_state &fake_parport();
