// SPDX-License-Identifier: GPL-2.0-or-later
// The real-port backend, run against the fake libieee1284: which port it
// opens, how it opens and claims it, what it leaves behind, and what goes
// over the cable.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fake_ieee1284.h"
#include "parport_backend.h"
#include "parport_port.h"
#include "recording_peer.h"
#include "scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

// The kernel's modules come from a made-up tree, so that the advice does not
// depend on the machine: parport_pc and the printer driver lp loaded, ppdev
// not (libieee1284 is the fake's).
class ParportBackend : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(root / "proc");
    std::ofstream(root / "proc/modules") << "lp 1 0 - Live 0x0\nparport_pc 1 0 - Live 0x0\n"
                                            "parport 1 2 lp,parport_pc, Live 0x0\n";
    setenv("CARTLINK_SYSTEM_ROOT", root.path().c_str(), 1);
    use(fake1284::system_setup{});
  }
  void TearDown() override {
    unsetenv("CARTLINK_SYSTEM_ROOT");
    fake1284::plug(nullptr);
    // Whatever happened, nothing may be left held, and the library must
    // have been used by its rules.
    EXPECT_EQ(fake1284::ports_claimed(), 0);
    EXPECT_EQ(fake1284::ports_open(), 0);
    EXPECT_EQ(fake1284::lists_held(), 0);
    EXPECT_EQ(fake1284::misuse(), strings{});
    EXPECT_EQ(fake1284::control_reads(), 0);
  }
  void use(const fake1284::system_setup &s) {
    fake1284::install(s);
    fake1284::log_io_calls(true);
  }
  std::unique_ptr<port_backend> open_nth(int lpt, int index) {
    base = 0;
    reason.clear();
    return parport_open_nth(lpt, index, &base, &reason);
  }
  std::unique_ptr<port_backend> open_named(int lpt, const std::string &name) {
    base = 0;
    reason.clear();
    return parport_open_named(lpt, name, &base, &reason);
  }
  scratch_dir root;
  uint16_t base = 0;
  std::string reason;
};

TEST_F(ParportBackend, OpensExclusivelyClaimsDrivesDataAndCleansUp) {
  auto port = open_nth(1, 0);
  ASSERT_TRUE(port) << reason;
  EXPECT_EQ(base, 0x378);
  EXPECT_EQ(reason, "");
  // data_dir 0 is needed because the fake opens a port with its data lines reversed, and a
  // write_data in that state is noted as misuse and never reaches the peer. The list is freed
  // while the port is in use: the open holds a second reference, so the count goes from 2 to 1 and
  // the port lives on.
  EXPECT_EQ(fake1284::calls(), (strings{"find_ports", "open parport0 excl", "claim parport0",
                                        "data_dir parport0 0", "free_ports"}));
  EXPECT_EQ(fake1284::ports_claimed(), 1);
  EXPECT_EQ(fake1284::lists_held(), 0);
  // Release has to come before close, since the fake notes closing a claimed port as misuse.
  port.reset();
  EXPECT_EQ(fake1284::calls(),
            (strings{"find_ports", "open parport0 excl", "claim parport0", "data_dir parport0 0",
                     "free_ports", "release parport0", "close parport0"}));
}

// Exclusive access where the method allows it, shared access otherwise.
struct fallback_case {
  const char *what;
  fake1284::answer open_exclusive, claim_exclusive;
  strings calls;
};

// The two cases differ in where exclusive access fails. Refused at open, there is nothing to undo.
// Refused at claim, the port is already open and must be closed before the shared open, because
// the fake rejects opening an open port.
const fallback_case fallback_cases[] = {
    {"method cannot give exclusive access",
     {E1284_NOTAVAIL, 0},
     {},
     {"find_ports", "open parport0 excl", "open parport0 shared", "claim parport0",
      "data_dir parport0 0", "free_ports"}},
    {"exclusive claim refused while lp is loaded",
     {},
     {E1284_SYS, ENXIO},
     {"find_ports", "open parport0 excl", "claim parport0", "close parport0",
      "open parport0 shared", "claim parport0", "data_dir parport0 0", "free_ports"}},
};

TEST_F(ParportBackend, FallsBackToSharedAccess) {
  for (const auto &c : fallback_cases) {
    fake1284::system_setup s;
    s.ports[0].open_exclusive = c.open_exclusive;
    s.ports[0].claim_exclusive = c.claim_exclusive;
    use(s);
    auto port = open_nth(1, 0);
    ASSERT_TRUE(port) << c.what << ": " << reason;
    EXPECT_EQ(fake1284::calls(), c.calls) << c.what;
    // The backend of the previous round was destroyed at the end of its loop body, so a count of 1
    // belongs to this case alone.
    EXPECT_EQ(fake1284::ports_claimed(), 1) << c.what;
  }
}

// Each failure gives one line the user can act on, and leaves nothing open.
struct failure_case {
  const char *what;
  fake1284::port_setup port;
  std::string reason;
  strings calls;
};

// Starts from the default port, so a case states just what differs. The parameter is a plain
// function pointer, which a lambda converts to only if it captures nothing.
fake1284::port_setup port_with(void (*change)(fake1284::port_setup &)) {
  fake1284::port_setup p;
  change(p);
  return p;
}

// The text is fixed to LPT1 and parport0, which fits the cases that open index 0 as LPT1; the file
// is the one part that varies.
std::string busy_text(const std::string &file = "/dev/parport0") {
  return "LPT1: cannot open parport0 (" + file +
         "): port busy or exclusive access refused; another driver such as lp holds it (unload "
         "it with modprobe -r lp)";
}

// A device file that is there, for failures whose errno says nothing: the
// backend then looks at the file, and the answer must not depend on the
// machine the tests run on.
std::string present_file(const scratch_dir &root) {
  auto dir = std::filesystem::path(root / "parport_probe");
  std::filesystem::create_directories(dir);
  std::string path = (dir / "parport0").string();
  std::ofstream(path).put('x');
  return path;
}

TEST_F(ParportBackend, FailuresGiveReasonsAndReleaseEverything) {
  // Static, for the cases' plain functions; this test's file.
  static std::string present;
  present = present_file(root);
  const failure_case cases[] = {
      {"device file not ours",
       port_with([](fake1284::port_setup &p) {
         p.open_exclusive = {E1284_INIT, EACCES};
       }),
       "LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group "
       "that owns /dev/parport0 (usually lp)",
       {"find_ports", "open parport0 excl", "free_ports"}},
      {"shared open not ours either",
       port_with([](fake1284::port_setup &p) {
         p.open_exclusive = {E1284_NOTAVAIL, 0};
         p.open_shared = {E1284_SYS, EACCES};
       }),
       "LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group "
       "that owns /dev/parport0 (usually lp)",
       {"find_ports", "open parport0 excl", "open parport0 shared", "free_ports"}},
      {"claimed by another driver, shared too",
       port_with([](fake1284::port_setup &p) {
         p.claim_exclusive = {E1284_SYS, ENXIO};
         p.claim_shared = {E1284_SYS, EBUSY};
       }),
       busy_text(),
       {"find_ports", "open parport0 excl", "claim parport0", "close parport0",
        "open parport0 shared", "claim parport0", "close parport0", "free_ports"}},
      {"port held exclusively by another program",
       port_with([](fake1284::port_setup &p) {
         p.filename = present;
         p.open_exclusive = {E1284_INIT, 0};
       }),
       busy_text(present),
       {"find_ports", "open parport0 excl", "free_ports"}},
      {"reopening shared fails after the exclusive refusal",
       port_with([](fake1284::port_setup &p) {
         p.filename = present;
         p.claim_exclusive = {E1284_SYS, ENXIO};
         p.open_shared = {E1284_NOMEM, 0};
       }),
       busy_text(present),
       {"find_ports", "open parport0 excl", "claim parport0", "close parport0",
        "open parport0 shared", "free_ports"}},
      {"a code with no advice of its own is put in words",
       port_with([](fake1284::port_setup &p) {
         p.filename = present;
         p.open_exclusive = {E1284_NOID, 0};
       }),
       "LPT1: cannot open parport0 (" + present + "): no IEEE 1284 device ID",
       {"find_ports", "open parport0 excl", "free_ports"}},
      {"device node missing",
       port_with([](fake1284::port_setup &p) {
         p.open_exclusive = {E1284_SYS, ENOENT};
       }),
       "LPT1: cannot open parport0 (/dev/parport0): no such device; load the parport_pc and "
       "ppdev modules (modprobe -a parport_pc ppdev)",
       {"find_ports", "open parport0 excl", "free_ports"}},
      {"no pin-level access",
       port_with([](fake1284::port_setup &p) { p.caps = CAP1284_COMPAT | CAP1284_NIBBLE; }),
       "LPT1: cannot open parport0 (/dev/parport0): no register-level access to this port; load "
       "the ppdev module (modprobe ppdev)",
       {"find_ports", "open parport0 excl", "close parport0", "open parport0 shared",
        "claim parport0", "release parport0", "close parport0", "free_ports"}},
  };
  for (const auto &c : cases) {
    fake1284::system_setup s;
    s.ports = {c.port};
    use(s);
    auto port = open_nth(1, 0);
    EXPECT_FALSE(port) << c.what;
    EXPECT_EQ(base, 0) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_EQ(fake1284::calls(), c.calls) << c.what;
    EXPECT_EQ(fake1284::ports_open(), 0) << c.what;
    EXPECT_EQ(fake1284::lists_held(), 0) << c.what;
  }
}

TEST_F(ParportBackend, SilentErrnoIsExplainedByTheDeviceFile) {
  // libieee1284 may leave an errno that says nothing; the device file then
  // tells whether it is there at all.
  const std::string present = present_file(root);
  const std::string missing = root / "parport_probe/parport9";
  struct probe_case {
    std::string file;
    fake1284::answer claim_shared;
    bool exclusive_refused;
    std::string reason;
  } cases[] = {
      {present,
       {E1284_SYS, EIO},
       false,
       "LPT1: cannot open parport0 (" + present + "): Input/output error"},
      {present, {E1284_SYS, EIO}, true, busy_text(present)},
      {missing,
       {E1284_SYS, EIO},
       false,
       "LPT1: cannot open parport0 (" + missing +
           "): no such device; load the parport_pc and ppdev modules (modprobe -a parport_pc "
           "ppdev)"},
      {missing,
       {E1284_SYS, EIO},
       true,
       "LPT1: cannot open parport0 (" + missing +
           "): no such device; load the parport_pc and ppdev modules (modprobe -a parport_pc "
           "ppdev)"},
  };
  for (const auto &c : cases) {
    fake1284::system_setup s;
    s.ports[0].filename = c.file;
    if (c.exclusive_refused)
      s.ports[0].claim_exclusive = {E1284_SYS, EIO};
    else
      s.ports[0].open_exclusive = {E1284_NOTAVAIL, 0};
    s.ports[0].claim_shared = c.claim_shared;
    use(s);
    EXPECT_FALSE(open_nth(1, 0));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(ParportBackend, PortListFailure) {
  fake1284::system_setup s;
  // With this code the fake returns before it fills in the list or counts it. Freeing it anyway
  // would take lists_held to -1 and fail TearDown.
  s.find_code = E1284_NOMEM;
  use(s);
  EXPECT_FALSE(open_nth(2, 1));
  EXPECT_EQ(reason, "LPT2: cannot list the parallel ports: out of memory");
  EXPECT_FALSE(open_named(1, "parport0"));
  EXPECT_EQ(reason, "LPT1: cannot list the parallel ports: out of memory");
}

// Three ports: one with its own base, one without, one without device file.
fake1284::system_setup three_ports() {
  fake1284::system_setup s;
  // Added elements start with the defaults, parport0 at 0x378, so the name, file and base of each
  // have to be set below.
  s.ports.resize(3);
  s.ports[1].name = "parport1";
  s.ports[1].filename = "/dev/parport1";
  s.ports[1].base = 0;
  s.ports[2].name = "parport2";
  s.ports[2].filename = "";
  s.ports[2].base = 0xd010;
  return s;
}

TEST_F(ParportBackend, PicksTheNthListedPort) {
  struct lookup_case {
    int lpt, index;
    const char *opened;  // nullptr: none
    uint16_t base;
  } cases[] = {
      {1, 0, "open parport0 excl", 0x378},
      {3, 1, "open parport1 excl", 0x3BC},  // no base of its own: LPT3's usual one
      {2, 2, "open parport2 excl", 0xd010},
      {4, 3, nullptr, 0},
      {1, -1, nullptr, 0},
  };
  for (const auto &c : cases) {
    use(three_ports());
    auto port = open_nth(c.lpt, c.index);
    EXPECT_EQ(bool(port), c.opened != nullptr) << c.index;
    EXPECT_EQ(base, c.base) << c.index;
    if (c.opened) {
      EXPECT_EQ(fake1284::calls().at(1), c.opened);
    } else {
      const std::string n = std::to_string(c.lpt);
      EXPECT_EQ(reason, "LPT" + n +
                            ": no parallel port found: the system lists only parport0, parport1, "
                            "parport2; use LPT1 to LPT3, or set CARTLINK_LPT" +
                            n + " to a port");
      EXPECT_EQ(fake1284::calls(), (strings{"find_ports", "free_ports"}));
    }
  }
  fake1284::system_setup none;
  none.ports.clear();
  use(none);
  EXPECT_FALSE(open_nth(1, 0));
  EXPECT_EQ(reason,
            "LPT1: no parallel port found; the kernel finds none on this machine, with parport_pc "
            "loaded: it needs an onboard, PCI or PCIe port; cartsim emulates the cartridge to try "
            "everything without one");
}

TEST_F(ParportBackend, LegacyAddressesTakeTheUsualLptOrder) {
  // What libieee1284 lists when the kernel has no parport driver: guessed
  // legacy addresses in address order, all reached through /dev/port.
  fake1284::system_setup s;
  s.ports.clear();
  for (unsigned long b : {0x278ul, 0x378ul, 0x3bcul}) {
    fake1284::port_setup p;
    char name[8];
    std::snprintf(name, sizeof name, "0x%lx", b);
    p.name = name;
    p.filename = "/dev/port";
    p.base = b;
    p.open_exclusive = {E1284_NOTAVAIL, 0};
    s.ports.push_back(p);
  }
  // Without /dev/port nothing could reach them: they are not offered.
  std::filesystem::remove(root / "proc/modules");
  use(s);
  EXPECT_FALSE(open_nth(1, 0));
  EXPECT_EQ(reason,
            "LPT1: no parallel port found; load the parport_pc and ppdev modules (modprobe -a "
            "parport_pc ppdev)");

  std::filesystem::create_directory(root / "dev");
  std::ofstream(root / "dev/port").put('\0');
  const struct {
    int lpt;
    const char *opened;
    uint16_t base;
  } cases[] = {{1, "0x378", 0x378}, {2, "0x278", 0x278}, {3, "0x3bc", 0x3BC}};
  for (const auto &c : cases) {
    use(s);
    auto port = open_nth(c.lpt, c.lpt - 1);
    ASSERT_TRUE(port) << reason;
    EXPECT_EQ(fake1284::calls().at(2), std::string("open ") + c.opened + " shared");
    EXPECT_EQ(base, c.base);
  }
  // /dev/port is not the user's to open up: the advice is the kernel driver.
  s.ports[1].open_shared = {E1284_INIT, EACCES};
  use(s);
  EXPECT_FALSE(open_nth(1, 0));
  EXPECT_EQ(reason,
            "LPT1: cannot open 0x378 (/dev/port): raw I/O not permitted; load the parport_pc and "
            "ppdev modules (modprobe -a parport_pc ppdev) so the port is reached through a "
            "/dev/parport device");
}

TEST_F(ParportBackend, KernelPortsKeepTheirListedOrder) {
  fake1284::system_setup s = three_ports();
  std::swap(s.ports[0], s.ports[1]);  // parport1 (no base) listed first
  use(s);
  auto port = open_nth(1, 0);
  ASSERT_TRUE(port);
  EXPECT_EQ(fake1284::calls().at(1), "open parport1 excl");
  // The opened port has no base of its own, so this is the usual one of LPT1. It equals parport0's
  // base, but the log entry checked above shows that parport1 was opened.
  EXPECT_EQ(base, 0x378);
}

TEST_F(ParportBackend, PicksAPortByNameOrDeviceFile) {
  struct lookup_case {
    const char *name;
    const char *opened;  // nullptr: none
  } cases[] = {
      {"parport1", "open parport1 excl"},
      {"/dev/parport1", "open parport1 excl"},
      {"parport2", "open parport2 excl"},
      {"/dev/parport2", "open parport2 excl"},  // no device file: opening will say why
      {"parport", nullptr},
      {"dev/parport0", nullptr},
      {"PARPORT0", nullptr},
  };
  for (const auto &c : cases) {
    use(three_ports());
    auto port = open_named(2, c.name);
    EXPECT_EQ(bool(port), c.opened != nullptr) << c.name;
    if (c.opened) {
      EXPECT_EQ(fake1284::calls().at(1), c.opened) << c.name;
    } else {
      EXPECT_EQ(reason, std::string("LPT2: cannot open ") + c.name +
                            ": no such parallel port (the system lists parport0, parport1, "
                            "parport2)");
    }
  }
}

TEST_F(ParportBackend, APortHeldByAnotherEntryIsRefused) {
  // Claiming it a second time would wait until the first claim ends: never.
  auto first = open_named(1, "parport0");
  ASSERT_TRUE(first);
  // The fake builds new port objects for each listing and would let the second open succeed, so
  // the refusal has to come from the backend, which recognises the port under either spelling.
  for (const char *name : {"parport0", "/dev/parport0"}) {
    // There is no use() between the opens, so the log keeps growing, and the calls of this attempt
    // are the entries from here on.
    size_t calls = fake1284::calls().size();
    EXPECT_FALSE(open_named(2, name));
    EXPECT_EQ(reason,
              "LPT2: cannot open parport0 (/dev/parport0): already in use as LPT1; give each "
              "entry its own port");
    strings made(fake1284::calls().begin() + calls, fake1284::calls().end());
    EXPECT_EQ(made, (strings{"find_ports", "free_ports"}));
  }
  first.reset();
  EXPECT_TRUE(open_nth(2, 0));  // free again once released
}

TEST_F(ParportBackend, ALinkToTheDeviceFileNamesThePort) {
  auto dir = std::filesystem::path(root / "parport_link");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "parport1").put('x');
  std::filesystem::create_symlink(dir / "parport1", dir / "cartridge-port");
  fake1284::system_setup s = three_ports();
  s.ports[1].filename = (dir / "parport1").string();
  use(s);
  auto port = open_named(1, (dir / "cartridge-port").string());
  ASSERT_TRUE(port) << reason;
  EXPECT_EQ(fake1284::calls().at(1), "open parport1 excl");
  port.reset();
  use(s);
  EXPECT_FALSE(open_named(1, (dir / "nothing").string()));
}

TEST_F(ParportBackend, BaseOutsideTheIoSpaceGetsTheUsualOne) {
  fake1284::system_setup s;
  s.ports[0].base = 0xfe000000ul;  // a memory-mapped port
  use(s);
  auto port = open_named(2, "parport0");
  ASSERT_TRUE(port);
  // The address does not fit the 16 bits of base and would be cut to 0x0000; LPT2's usual address
  // takes its place.
  EXPECT_EQ(base, 0x278);
}

TEST_F(ParportBackend, RegisterTrafficReachesTheCableAsAPcWouldPutIt) {
  // Replies a cartridge gives: nibble 7 raised, nibble 15 raised, nibble 8
  // raised, line low with nothing on the reply lines, bits 0-2 noise.
  recording_peer peer({0xF8, 0x78, 0x08, 0x80, 0x87});
  // The peer is declared before the port so that it outlives it: closing a port that was read from
  // calls on_disconnect on the peer.
  fake1284::plug(&peer);
  auto port = open_nth(1, 0);
  ASSERT_TRUE(port);
  port->write_register(PORT_CONTROL, 0x00);
  port->write_register(PORT_DATA, 0x00);
  port->write_register(PORT_DATA, 0x14);
  std::vector<int> seen;
  for (int i = 0; i < 5; i++) seen.push_back(port->read_status());
  port->write_register(PORT_DATA, 0x00);
  // The backend and the fake each flip Busy, so the values come back unchanged. For 0xF8 the fake
  // flips bit 7 and returns 0x78, and the backend flips it again to 0xF8. For 0x87 the library
  // value is 0x07, with the three noise bits passed through.
  EXPECT_EQ(seen, (std::vector<int>{0xF8, 0x78, 0x08, 0x80, 0x87}));
  EXPECT_EQ(peer.events,
            (strings{"C 00", "D 00", "D 14", "S f8", "S 78", "S 08", "S 80", "S 87", "D 00"}));
  // libieee1284 saw line values: nStrobe, nAutoFd, nSelectIn high; Busy as
  // the line is, the opposite of status bit 7.
  strings io(fake1284::calls().begin() + 5, fake1284::calls().end());
  // The first five calls belong to opening and were skipped. Control 0x00 becomes 0x0b because
  // three of the four control lines are inverted on a PC port.
  EXPECT_EQ(
      io, (strings{"write_control parport0 0b", "write_data parport0 00", "write_data parport0 14",
                   "read_status parport0 -> 78", "read_status parport0 -> f8",
                   "read_status parport0 -> 88", "read_status parport0 -> 00",
                   "read_status parport0 -> 07", "write_data parport0 00"}));
  EXPECT_FALSE(port->unplugged());
  // The status register is read only through read_status: other offsets
  // are not the backend's business (the port table routes them away).
  port->write_register(PORT_STATUS, 0x55);
  // Nine events were recorded above: one control write, three data writes and five status reads.
  // The write to the status offset must add none.
  EXPECT_EQ(peer.events.size(), 9u);
}

TEST_F(ParportBackend, ControlIsShadowedAndDirectionGoesThroughDataDir) {
  recording_peer peer;
  fake1284::plug(&peer);
  auto port = open_nth(1, 0);
  ASSERT_TRUE(port);
  // control_shadow belongs to the concrete class, not to the interface. A cast to a reference
  // throws if another kind of backend was returned.
  auto &real = dynamic_cast<parport_backend &>(*port);
  EXPECT_EQ(real.control_shadow(), 0x00);

  // The steps build on each other, since data_dir is expected just when bit 0x20 changes. The
  // library value is the low four bits XOR 0x0b: 0x24 gives 4 XOR 0x0b = 0x0f. Direction has to go
  // first, because the fake adds 0x20 to the cable value from the current direction; the other
  // order would show 04 instead of 24. Bits 0x10, 0x40 and 0x80 must not reach write_control,
  // which counts them as misuse, but the shadow keeps the full byte.
  struct step {
    uint8_t pc;
    strings calls;  // what the library is asked to do
    const char *cable;
  } steps[] = {
      {0x04, {"write_control parport0 0f"}, "C 04"},
      {0x24, {"data_dir parport0 1", "write_control parport0 0f"}, "C 24"},
      {0x2B, {"write_control parport0 00"}, "C 2b"},  // still reverse: no data_dir
      {0x10, {"data_dir parport0 0", "write_control parport0 0b"}, "C 00"},
      {0xC1, {"write_control parport0 0a"}, "C 01"},
      {0x00, {"write_control parport0 0b"}, "C 00"},
  };
  for (const auto &s : steps) {
    size_t before = fake1284::calls().size();
    port->write_register(PORT_CONTROL, s.pc);
    strings made(fake1284::calls().begin() + before, fake1284::calls().end());
    EXPECT_EQ(made, s.calls) << int(s.pc);
    EXPECT_EQ(real.control_shadow(), s.pc);
    EXPECT_EQ(peer.events.back(), s.cable) << int(s.pc);
  }
  // Interrupt enable and bits 6-7 are not lines: the cable cannot show them.
}

TEST_F(ParportBackend, AFailedStatusReadUnplugsThePort) {
  fake1284::system_setup s;
  // Two reads succeed and the third fails with E1284_SYS.
  s.ports[0].status_reads_before_failure = 2;
  use(s);
  recording_peer peer({0xF8});
  fake1284::plug(&peer);
  auto port = open_nth(1, 0);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->read_status(), 0xF8);
  EXPECT_EQ(port->read_status(), 0xF8);
  EXPECT_FALSE(port->unplugged());
  EXPECT_EQ(port->read_status(), 0x80);  // line low, as a dead cable reads
  EXPECT_TRUE(port->unplugged());
  // Taken after the failing read, which the fake logs too, so what follows must add nothing at
  // all.
  size_t calls = fake1284::calls().size();
  EXPECT_EQ(port->read_status(), 0x80);
  port->write_register(PORT_DATA, 0x13);
  EXPECT_EQ(fake1284::calls().size(), calls);  // a dead port is left alone
  // The fake fails the third read before it asks the peer, and the later read and write never get
  // as far as the library.
  EXPECT_EQ(peer.events, (strings{"S f8", "S f8"}));
  // Leaving a dead port alone does not extend to cleanup: it still has to be released and closed,
  // or TearDown finds it held.
  port.reset();
  EXPECT_EQ(fake1284::calls().back(), "close parport0");
}

}  // namespace
