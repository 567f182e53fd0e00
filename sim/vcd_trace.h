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
  void close() { vcd_.close(); }
  bool is_open() const { return vcd_.is_open(); }

private:
  cable_vcd vcd_;
};
