// SPDX-License-Identifier: GPL-2.0-or-later
// One-line reasons why a real parallel port could not be opened, worded so
// that the user knows what to do. Pure text building: the caller supplies
// what it tried and what the system answered.
#pragma once

#include <string>
#include <vector>

// What went wrong, as far as the user can act on it.
enum class parport_fault {
  permission,         // the device file is not readable and writable for us
  busy,               // another driver holds the port, or refused to share it
  lockdown,           // raw port I/O refused by kernel lockdown
  raw_not_permitted,  // raw port I/O needs privileges we do not have
  no_device,          // the device file or the port behind it is missing
  no_node,            // ppdev is loaded, but nothing made the port's device file
  gone,               // the port went away (ENODEV): its card or its driver
  held,               // busy, with no printer driver loaded: another driver or program
  no_pin_access,      // the access method offers no register-level access
  no_spp,             // ppdev is loaded, and the port offers no SPP mode
  other,
};

// Which of the parallel-port drivers the kernel has loaded, for advice that
// fits: no "load the modules" where they are, no "unload lp" where it is not.
struct parport_drivers {
  bool parport_pc = false;
  bool ppdev = false;
  bool lp = false;
};

// Where the failure came from: opening the port or claiming it.
enum class parport_stage { open, claim };

// Sorts a failure by the libieee1284 code, the errno captured right after
// it, whether the port has a device file, whether kernel lockdown is on and
// whether an exclusive claim was refused before (the shared retry failed too).
parport_fault parport_classify(parport_stage stage, int code, int err, bool has_device_file,
                               bool lockdown, bool exclusive_refused);

// True when err names a cause parport_classify can tell the user about; when
// it does not, the caller may look at the device file itself.
bool parport_errno_tells(int err);

// The port as named in messages: "parport0 (/dev/parport0)", or for a port
// without a device file "parport0 (raw I/O at 0x378)".
std::string parport_describe(const std::string &name, const std::string &device_file,
                             unsigned long base);

// "LPTn: cannot open <described>: <cause>; <hint>". group names the group
// that owns device_file, for the permission hint ("" when unknown).
std::string parport_open_reason(int lpt, const std::string &name, const std::string &device_file,
                                unsigned long base, parport_fault fault, int code, int err,
                                const std::string &group = "");

// The port is already held by another entry of this program's table.
std::string parport_held_reason(int lpt, const std::string &name, const std::string &device_file,
                                unsigned long base, int holder);

// Another program has the port claimed and kept it past the wait (name
// empty: the port was still being listed).
std::string parport_in_use_reason(int lpt, const std::string &name, const std::string &device_file,
                                  unsigned long base);

// No port at that place in the system's list (listed: names of the ports).
std::string parport_absent_reason(int lpt, const std::vector<std::string> &listed,
                                  const parport_drivers &drivers);

// No listed port has that name or device file. A serial port's node, the
// printer driver's /dev/lpN and a name with spaces around it get what to
// give instead.
std::string parport_unknown_reason(int lpt, const std::string &wanted,
                                   const std::vector<std::string> &listed,
                                   const parport_drivers &drivers);

// What to do when the system lists no parallel port at all: load the
// drivers, or, where they are loaded, get a port (or try cartsim).
std::string parport_none_hint(const parport_drivers &drivers);

// True for a serial port's node (/dev/ttyS0, /dev/ttyUSB0, /dev/ttyACM0):
// other cables' ports, not this one's.
bool is_serial_port_node(const std::string &path);

// The system's port list could not be read at all.
std::string parport_list_reason(int lpt, int code);

// Text for a libieee1284 result code.
const char *parport_code_text(int code);
