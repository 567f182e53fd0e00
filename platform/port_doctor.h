// SPDX-License-Identifier: GPL-2.0-or-later
// What stands between a user and a working port, looked at in the order an
// expert would: the kernel modules, the ports the kernel lists and their
// modes, the device file and its group, drivers holding the port, raw I/O,
// USB printer adapters, and the CARTLINK_LPTn values in effect. Nothing is
// opened and no byte goes to a port; the system's files are read below
// CARTLINK_SYSTEM_ROOT when that is set (system_files.h).
#pragma once

#include <string>
#include <vector>

enum class check_status { ok, fail, note, skip };

struct port_check {
  std::string name;  // "modules", "port parport0", "device /dev/parport0", ...
  check_status status = check_status::ok;
  std::string text;  // what was found
  std::string fix;   // what to do about it, "" when nothing
};

// The checks for LPTn (1..4), in order.
std::vector<port_check> port_system_checks(int lpt);

// "ok", "fail", "note", "skip".
const char *check_status_name(check_status status);
