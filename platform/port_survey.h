// SPDX-License-Identifier: GPL-2.0-or-later
// What the port table holds, for a user to see: each LPT entry's source,
// what it names, its base address and whether it opens; and the parallel
// ports the system lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct port_entry_survey {
  int number = 0;       // 1..4
  std::string source;   // "CARTLINK_LPT1", "--device" or "system"
  std::string value;    // the value set, or "" for the system
  bool off = false;     // set and empty: switched off
  std::string target;   // "unix:PATH", "parport:NAME", the system port's name, or "" for none
  uint16_t base = 0;    // 0 when the entry did not open
  std::string problem;  // why it did not open, "" when it did or names no port
  std::string device;   // what it turned into once open, "" when it did not
  std::string kind;     // "cable", "ppdev", "raw_io", "" when it did not open
};

struct system_port_survey {
  std::string name;  // parport0, or a legacy address such as 0x378
  std::string file;  // its device file, "" when it has none
  unsigned long base = 0;
};

struct port_survey {
  port_entry_survey entries[4];
  std::vector<system_port_survey> system;  // in LPT order, only those that could open
  std::string system_problem;              // why the system list could not be read
  std::vector<std::string> usb_printers;   // USB printer adapters' nodes
};

// Opens each entry (as the first use of the port table does) and lists the
// system's ports. No byte is exchanged with whatever is on a cable.
port_survey survey_ports();
