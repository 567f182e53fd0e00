// SPDX-License-Identifier: GPL-2.0-or-later
// Which listed port is LPT1, LPT2, ...
//
// With the kernel's parport driver loaded, libieee1284 lists the kernel's
// ports (parport0, parport1, ...) and LPTn is the n-th of them. Without it,
// the library lists the legacy addresses it might reach by raw I/O, named
// after their address ("0x278", "0x378", "0x3bc") in address order; those
// are put in the order LPTn usually has (0x378, 0x278, 0x3BC, 0x2BC), so
// that LPT1 is still the port at 0x378.
#pragma once

#include <string>
#include <vector>

struct listed_port {
  std::string name;
  unsigned long base;
};

// True for a port the kernel knows (its name is parportN).
bool parport_is_kernel_port(const std::string &name);

// Indexes into ports, in LPT order: kernel ports first as listed, then
// legacy addresses in the usual LPT order, then anything else as listed.
std::vector<int> parport_lpt_order(const std::vector<listed_port> &ports);
