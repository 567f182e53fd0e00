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
  const char *what;
  S stage;
  int code;
  int err;
  bool has_file;
  bool lockdown;
  bool exclusive_refused;
  F expected;
};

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
    {"ENODEV on open", S::open, E1284_SYS, ENODEV, true, false, false, F::no_device},
    {"init failed, errno silent", S::open, E1284_INIT, 0, true, false, false, F::busy},
    {"shared claim failed after exclusive", S::claim, E1284_SYS, EIO, true, false, true, F::busy},
    {"I/O error", S::claim, E1284_SYS, EIO, true, false, false, F::other},
    {"no memory", S::open, E1284_NOMEM, 0, true, false, false, F::other},
    {"invalid port", S::claim, E1284_INVALIDPORT, 0, true, false, false, F::other},
};

TEST(ParportReason, Classify) {
  for (const auto &c : classify_cases)
    EXPECT_EQ(parport_classify(c.stage, c.code, c.err, c.has_file, c.lockdown, c.exclusive_refused),
              c.expected)
        << c.what;
}

struct text_case {
  F fault;
  const char *file;
  int code;
  int err;
  const char *expected;
};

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

TEST(ParportReason, OpenFailureTexts) {
  for (const auto &c : text_cases)
    EXPECT_EQ(parport_open_reason(1, "parport0", c.file, 0x378, c.fault, c.code, c.err),
              c.expected);
}

TEST(ParportReason, LegacyAddressPortsPointToTheKernelDriver) {
  // Without the kernel driver libieee1284 lists bare addresses, reached
  // through /dev/port; there is no /dev/0x378 to point the user to.
  EXPECT_EQ(parport_open_reason(2, "0x278", "/dev/port", 0x278, F::lockdown, E1284_INIT, EPERM),
            "LPT2: cannot open 0x278 (/dev/port): raw I/O refused under kernel lockdown; load the "
            "parport_pc and ppdev modules (modprobe -a parport_pc ppdev) so the port is reached "
            "through a /dev/parport device");
}

TEST(ParportReason, NamesTheEntryAndThePortTried) {
  EXPECT_EQ(parport_open_reason(3, "parport2", "/dev/parport2", 0xd010, F::busy, E1284_SYS, EBUSY)
                .substr(0, 42),
            "LPT3: cannot open parport2 (/dev/parport2)");
  EXPECT_EQ(parport_describe("parport1", "", 0xd010), "parport1 (raw I/O at 0xd010)");
}

TEST(ParportReason, LookupTexts) {
  EXPECT_EQ(parport_absent_reason(1, {}),
            "LPT1: no parallel port found; load the parport_pc and ppdev modules "
            "(modprobe -a parport_pc ppdev)");
  EXPECT_EQ(parport_absent_reason(3, {"parport0", "parport1"}),
            "LPT3: no parallel port found: the system lists only parport0, parport1; load the "
            "parport_pc and ppdev modules (modprobe -a parport_pc ppdev)");
  EXPECT_EQ(parport_unknown_reason(2, "/dev/parport7", {"parport0"}),
            "LPT2: cannot open /dev/parport7: no such parallel port (the system lists parport0); "
            "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)");
  EXPECT_EQ(parport_unknown_reason(2, "parport1", {}),
            "LPT2: cannot open parport1: no such parallel port (the system lists none); load the "
            "parport_pc and ppdev modules (modprobe -a parport_pc ppdev)");
  EXPECT_EQ(parport_unknown_reason(1, "parport0\nLPT2: fine", {"parport0"}),
            "LPT1: cannot open parport0?LPT2: fine: no such parallel port (the system lists "
            "parport0); load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)");
  EXPECT_EQ(parport_unknown_reason(4, "", {"parport0"}),
            "LPT4: parport: needs a port name such as parport0 or /dev/parport0");
  EXPECT_EQ(parport_list_reason(1, E1284_NOMEM),
            "LPT1: cannot list the parallel ports: out of memory");
}

}  // namespace
