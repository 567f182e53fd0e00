// SPDX-License-Identifier: GPL-2.0-or-later
// What the emulated ppdev offers, read once from PPDEV_STANDIN_* variables
// (README.md in this folder lists them).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct standin_port_config {
  int number = 0;            // N of parportN
  std::string device;        // the node programs open (/dev/parportN)
  std::string socket;        // cartsim serve socket; empty: nothing attached
  std::string cartsim;       // or cartsim run's options, one a line, for a
                             // cartridge inside the program
  unsigned long base = 0;    // I/O base shown in base-addr
  unsigned long hibase = 0;  // ECP registers (0: none)
  int irq = -1;
  int modes = 0;                // PPGETMODES answer (PARPORT_MODE_*)
  bool no_node = false;         // listed, but ppdev made no node (ENOENT)
  bool eacces = false;          // the node exists; this user may not open it
  bool lp = false;              // another driver (lp) is registered on the port
  long held_ms = 0;             // another process holds the port this long
  bool held_exclusive = false;  // another process registered it exclusively
  long gone_after = -1;         // ioctls after which the card is gone (ENODEV)
  gid_t group = 7;              // group owning the node
};

struct standin_config {
  std::vector<standin_port_config> ports;
  std::string log;             // file to append one line per ioctl to
  long block_limit_ms = 5000;  // bound on a claim that would block for ever
  bool lockdown = false;       // kernel lockdown (integrity) is on
};

// Reads the environment; a value it cannot use ends the program with a
// message (status 98), so a mistyped test setting never passes silently.
standin_config standin_config_from_env();
