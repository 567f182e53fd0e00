// SPDX-License-Identifier: GPL-2.0-or-later
// A Value Change Dump of the cable, for GTKWave or PulseView. Time is the
// count of status reads (one time unit per read). The signals and the file
// format are cable_vcd's (shared with the tools' CARTLINK_TRACE).
#pragma once

#include <cstdint>
#include <string>

#include "cable_vcd.h"

class vcd_trace {
public:
  // Creates the file and writes the header and the idle lines at time 0.
  bool open(const std::string &path, std::string &error);
  // The cable at a moment: data register and status register as the PC
  // reads them. Only changes are written.
  void sample(uint64_t time, uint8_t data, uint8_t status) { vcd_.sample(time, data, status); }
  // Writes the last time stamp and closes the file. False when any write
  // failed (then error() says why).
  bool close() { return vcd_.close(); }
  bool is_open() const { return vcd_.is_open(); }
  // A write failed (a full disk): the rest of the run is not recorded.
  bool failed() const { return vcd_.failed(); }
  const std::string &error() const { return vcd_.error(); }

private:
  cable_vcd vcd_;
};
