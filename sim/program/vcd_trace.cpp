// SPDX-License-Identifier: GPL-2.0-or-later
#include "vcd_trace.h"

// One status-register read is written as one nanosecond of trace time.
bool vcd_trace::open(const std::string &path, std::string &error) {
  return vcd_.open(path, error, "cartsim", "one time unit is one status-register read", "1 ns");
}
