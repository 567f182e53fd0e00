// SPDX-License-Identifier: GPL-2.0-or-later
// How failures are sorted and worded.
#include <gtest/gtest.h>

#include <ieee1284.h>

#include <cerrno>

#include "parport_reason.h"

namespace {

using F = parport_fault;
using S = parport_stage;

struct classify_case {
  // Printed when the row fails, to tell which one it was.
  const char *what;
  // The same errno can mean different things by stage: ENXIO on open is a missing device, while on
  // a claim after a refused exclusive attempt it is a busy port.
  S stage;
  // The libieee1284 result. It matters most when errno is 0: E1284_INIT then counts as busy,
  // E1284_NOMEM as other.
  int code;
  // The errno that came with the failure, or 0 when there was none.
  int err;
  // False for a port reached by raw I/O. EPERM and EACCES then give raw_not_permitted instead of
  // permission.
  bool has_file;
  // Turns EPERM into lockdown, with or without a device file. EACCES on a device file stays a
  // permission fault.
  bool lockdown;
  // Set when an exclusive attempt was refused before this one. A later claim that fails with EIO
  // then counts as busy; without it the same EIO is other.
  bool exclusive_refused;
  F expected;
};

// Many rows come in pairs that differ in one input, to show which input decides. When a rule in
// parport_classify changes, look for the neighbouring row that must keep its result, such as
// EACCES under lockdown beside EPERM under lockdown.
const classify_case classify_cases[] = {
    {"device file not ours", S::open, E1284_INIT, EACCES, true, false, false, F::permission},
    {"EPERM on a device file", S::open, E1284_SYS, EPERM, true, false, false, F::permission},
    {"raw I/O without rights", S::open, E1284_INIT, EPERM, false, false, false,
     F::raw_not_permitted},
    {"/dev/port not ours", S::open, E1284_INIT, EACCES, false, false, false, F::raw_not_permitted},
    {"raw I/O under lockdown", S::open, E1284_INIT, EPERM, false, true, false, F::lockdown},
    {"lockdown, ppdev fell back to raw", S::open, E1284_INIT, EPERM, true, true, false,
     F::lockdown},
    {"lockdown does not hide EACCES", S::open, E1284_INIT, EACCES, true, true, false,
     F::permission},
    {"claim busy", S::claim, E1284_SYS, EBUSY, true, false, false, F::busy},
    {"open busy", S::open, E1284_SYS, EBUSY, true, false, false, F::busy},
    {"claim not registered", S::claim, E1284_SYS, ENXIO, true, false, true, F::busy},
    {"no device node", S::open, E1284_SYS, ENOENT, true, false, false, F::no_device},
    {"no port behind node", S::open, E1284_SYS, ENXIO, true, false, false, F::no_device},
    {"ENODEV on open: the card went", S::open, E1284_SYS, ENODEV, true, false, false, F::gone},
    {"ENODEV on claim: not lp's", S::claim, E1284_SYS, ENODEV, true, false, false, F::gone},
    {"init failed, errno silent", S::open, E1284_INIT, 0, true, false, false, F::busy},
    {"shared claim failed after exclusive", S::claim, E1284_SYS, EIO, true, false, true, F::busy},
    {"I/O error", S::claim, E1284_SYS, EIO, true, false, false, F::other},
    {"no memory", S::open, E1284_NOMEM, 0, true, false, false, F::other},
    {"invalid port", S::claim, E1284_INVALIDPORT, 0, true, false, false, F::other},
};

TEST(ParportReason, Classify) {
  // EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
  for (const auto &c : classify_cases)
    EXPECT_EQ(parport_classify(c.stage, c.code, c.err, c.has_file, c.lockdown, c.exclusive_refused),
              c.expected)
        << c.what;
}

// Here the fault is given, not worked out from the codes, so the wording is tested apart from the
// sorting above.
struct text_case {
  F fault;
  // When empty, the text names the raw I/O address in place of the file.
  const char *file;
  // Decides the wording of the fault other when errno is 0: E1284_NOMEM reads "out of memory",
  // E1284_SYS "system error".
  int code;
  // For the fault other, a non-zero value is worded as the system's own error text, as EIO shows.
  int err;
  // The whole text, without a newline at the end.
  const char *expected;
};

// Some faults share their opening words and differ in the advice. busy tells the user to unload
// lp, while held gives no such advice; no_spp points to the BIOS setup, no_pin_access to the ppdev
// module. A change to the shared words touches both rows of a pair.
const text_case text_cases[] = {
    {F::permission, "/dev/parport0", E1284_INIT, EACCES,
     "LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group "
     "that owns /dev/parport0 (usually lp)"},
    {F::busy, "/dev/parport0", E1284_SYS, EBUSY,
     "LPT1: cannot open parport0 (/dev/parport0): port busy or exclusive access refused; another "
     "driver such as lp holds it (unload it with modprobe -r lp)"},
    {F::lockdown, "", E1284_INIT, EPERM,
     "LPT1: cannot open parport0 (raw I/O at 0x378): raw I/O refused under kernel lockdown; load "
     "the parport_pc and ppdev modules (modprobe -a parport_pc ppdev) so the port is reached "
     "through /dev/parport0"},
    {F::raw_not_permitted, "", E1284_INIT, EPERM,
     "LPT1: cannot open parport0 (raw I/O at 0x378): raw I/O not permitted; load the parport_pc "
     "and ppdev modules (modprobe -a parport_pc ppdev) so the port is reached through "
     "/dev/parport0"},
    {F::no_device, "/dev/parport0", E1284_SYS, ENOENT,
     "LPT1: cannot open parport0 (/dev/parport0): no such device; load the parport_pc and ppdev "
     "modules (modprobe -a parport_pc ppdev)"},
    {F::no_node, "", E1284_INIT, EPERM,
     "LPT1: cannot open parport0 (raw I/O at 0x378): no device file /dev/parport0 although ppdev "
     "is loaded: nothing made it (no udev, as in a container); make it with sudo mknod -m 660 "
     "/dev/parport0 c 99 0, or pass the host's node in"},
    {F::gone, "/dev/parport0", E1284_SYS, ENODEV,
     "LPT1: cannot open parport0 (/dev/parport0): the port is gone (no such device): its card or "
     "its driver went away; check the card, then unload and load parport_pc again"},
    {F::no_spp, "/dev/parport0", E1284_OK, 0,
     "LPT1: cannot open parport0 (/dev/parport0): no register-level access to this port: it "
     "offers no SPP mode; set the port to SPP (or EPP or ECP, which include it) in the BIOS "
     "setup"},
    {F::held, "/dev/parport0", E1284_SYS, EBUSY,
     "LPT1: cannot open parport0 (/dev/parport0): port busy or exclusive access refused: another "
     "driver or program holds it"},
    {F::no_pin_access, "/dev/parport0", E1284_OK, 0,
     "LPT1: cannot open parport0 (/dev/parport0): no register-level access to this port; load "
     "the ppdev module (modprobe ppdev)"},
    {F::other, "/dev/parport0", E1284_SYS, EIO,
     "LPT1: cannot open parport0 (/dev/parport0): Input/output error"},
    {F::other, "/dev/parport0", E1284_NOMEM, 0,
     "LPT1: cannot open parport0 (/dev/parport0): out of memory"},
    {F::other, "/dev/parport0", E1284_SYS, 0,
     "LPT1: cannot open parport0 (/dev/parport0): system error"},
};

// Entry 1, the name parport0 and address 0x378 stay the same for all rows; the file, the fault and
// the two codes vary.
TEST(ParportReason, OpenFailureTexts) {
  for (const auto &c : text_cases)
    EXPECT_EQ(parport_open_reason(1, "parport0", c.file, 0x378, c.fault, c.code, c.err),
              c.expected);
}

// The file given is not empty, so it stands in the brackets and the address does not. The name
// 0x278 holds no parport number, so the advice ends with "a /dev/parport device" where the
// parport0 texts name /dev/parport0.
TEST(ParportReason, LegacyAddressPortsPointToTheKernelDriver) {
  // Without the kernel driver libieee1284 lists bare addresses, reached
  // through /dev/port; there is no /dev/0x378 to point the user to.
  EXPECT_EQ(parport_open_reason(2, "0x278", "/dev/port", 0x278, F::lockdown, E1284_INIT, EPERM),
            "LPT2: cannot open 0x278 (/dev/port): raw I/O refused under kernel lockdown; load the "
            "parport_pc and ppdev modules (modprobe -a parport_pc ppdev) so the port is reached "
            "through a /dev/parport device");
}

TEST(ParportReason, NamesTheEntryAndThePortTried) {
  // The first 42 characters are the part up to the closing bracket; the reason after it is covered
  // by the table above.
  EXPECT_EQ(parport_open_reason(3, "parport2", "/dev/parport2", 0xd010, F::busy, E1284_SYS, EBUSY)
                .substr(0, 42),
            "LPT3: cannot open parport2 (/dev/parport2)");
  // No file, so the address is shown, in lower-case hex.
  EXPECT_EQ(parport_describe("parport1", "", 0xd010), "parport1 (raw I/O at 0xd010)");
}

// The advice follows what is loaded: loading the modules only where they
// are not; where they are and the kernel lists no port, the machine has none.
TEST(ParportReason, LookupTexts) {
  // The first two flags are the modules the advice is about. The third goes with the printer
  // driver lp and is set only in the /dev/lp0 row below.
  const parport_drivers none, loaded{true, true, false};
  // Expected whenever the modules are not loaded, in the absent and the unknown texts alike, so
  // the advice is spelled once here.
  const std::string load = "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)";
  const std::string no_port =
      "the kernel finds none on this machine, with parport_pc loaded: it needs an onboard, PCI or "
      "PCIe port; cartsim emulates the cartridge to try everything without one";
  EXPECT_EQ(parport_absent_reason(1, {}, none), "LPT1: no parallel port found; " + load);
  EXPECT_EQ(parport_absent_reason(1, {}, loaded), "LPT1: no parallel port found; " + no_port);
  // Two ports are listed, so entries 1 and 2 have one and the text offers LPT1 to LPT2. The advice
  // about modules is left out, because ports were found.
  EXPECT_EQ(parport_absent_reason(3, {"parport0", "parport1"}, loaded),
            "LPT3: no parallel port found: the system lists only parport0, parport1; use LPT1 to "
            "LPT2, or set CARTLINK_LPT3 to a port");
  const struct {
    int lpt;
    // The name as the user gave it. Spaces around it are kept in the message, and the trimmed name
    // is offered after it. A newline is shown as a question mark, so the message stays on one line
    // and the rest of the name cannot pass for a message about LPT2.
    const char *wanted;
    // Used for more than the list in brackets: a serial device is answered with a listed port as
    // the example, or with none if the list is empty.
    std::vector<std::string> listed;
    // With parport0 listed and the modules loaded, no advice follows. With an empty list it is one
    // of the two texts above.
    parport_drivers drivers;
    // For a printer node the number carries over: /dev/lp1 leads to /dev/parport1, even though
    // only parport0 is listed. /dev/lp has no number and gets the general text.
    std::string expected;
  } unknown[] = {
      {2,
       "/dev/parport7",
       {"parport0"},
       loaded,
       "LPT2: cannot open /dev/parport7: no such parallel port (the system lists parport0)"},
      {1,
       "/dev/null",
       {"parport0"},
       loaded,
       "LPT1: cannot open /dev/null: no such parallel port (the system lists parport0)"},
      {2,
       "parport1",
       {},
       none,
       "LPT2: cannot open parport1: no such parallel port (the system lists none); " + load},
      {2,
       "parport1",
       {},
       loaded,
       "LPT2: cannot open parport1: no such parallel port (the system lists none); " + no_port},
      {1,
       "parport0 ",
       {"parport0"},
       loaded,
       "LPT1: cannot open parport0 : no such parallel port (the system lists parport0); the name "
       "has spaces around it: parport0"},
      {1,
       " /dev/parport0",
       {"parport0"},
       loaded,
       "LPT1: cannot open  /dev/parport0: no such parallel port (the system lists parport0); the "
       "name has spaces around it: /dev/parport0"},
      {1,
       "parport0\nLPT2: fine",
       {"parport0"},
       loaded,
       "LPT1: cannot open parport0?LPT2: fine: no such parallel port (the system lists "
       "parport0)"},
      {1,
       "/dev/ttyUSB0",
       {"parport0"},
       loaded,
       "LPT1: /dev/ttyUSB0 is a serial port: this cable needs a parallel port such as parport0"},
      {1,
       "/dev/ttyS0",
       {},
       none,
       "LPT1: /dev/ttyS0 is a serial port: this cable needs a parallel port"},
      {1,
       "/dev/ttyACM1",
       {},
       none,
       "LPT1: /dev/ttyACM1 is a serial port: this cable needs a parallel port"},
      {1,
       "/dev/lp0",
       {"parport0"},
       {true, true, true},
       "LPT1: /dev/lp0 is the printer driver's node, not the port: the port is /dev/parport0 "
       "(parport:parport0), and the printer driver lp must be unloaded first (sudo modprobe -r "
       "lp)"},
      {1,
       "/dev/lp1",
       {"parport0"},
       loaded,
       "LPT1: /dev/lp1 is the printer driver's node, not the port: the port is /dev/parport1 "
       "(parport:parport1)"},
      {1,
       "/dev/lp",
       {},
       none,
       "LPT1: cannot open /dev/lp: no such parallel port (the system lists none); " + load},
      {4,
       "",
       {"parport0"},
       loaded,
       "LPT4: parport: needs a port name such as parport0 or /dev/parport0"},
  };
  // The name asked for is printed on failure. Some names occur twice with different drivers, so
  // the expected text is needed to tell the rows apart.
  for (const auto &c : unknown)
    EXPECT_EQ(parport_unknown_reason(c.lpt, c.wanted, c.listed, c.drivers), c.expected) << c.wanted;
  // No port is known at this stage, so the text names just the entry and the library's error.
  EXPECT_EQ(parport_list_reason(1, E1284_NOMEM),
            "LPT1: cannot list the parallel ports: out of memory");
}

}  // namespace
