// SPDX-License-Identifier: GPL-2.0-or-later
// The port table: how CARTLINK_LPT1..4 choose each port, the one-line reason
// an absent port gives, that two entries never share registers, and that
// register I/O reaches the virtual cable (and is delivered at the end).
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_port.h"
#include "fake_parport.h"
#include "port_io.h"
#include "port_table.h"
#include "socket_helpers.h"

using namespace std::string_literals;

namespace {

// Each test builds its own table, and starts with no port variables and no
// real ports.
struct port_table_fixture : ::testing::Test {
  // The cables these tests open speak the byte protocol alone: the test's
  // end reads their messages byte for byte.
  void SetUp() override {
    clean();
    setenv("CARTLINK_CABLE_BATCHES", "0", 1);
  }
  void TearDown() override {
    clean();
    unsetenv("CARTLINK_CABLE_BATCHES");
  }
  static void clean() {
    for (int n = 1; n <= 4; ++n) unsetenv(("CARTLINK_LPT" + std::to_string(n)).c_str());
    fake_parport() = fake_parport_state{};
  }
  static void set(int n, const std::string &value) {
    setenv(("CARTLINK_LPT" + std::to_string(n)).c_str(), value.c_str(), 1);
  }
  std::string problem(int n) {
    const char *text = table.problem(n);
    return text ? text : "(none)";
  }

  port_table table;
};

// A listening socket that a tool's cable can connect to; the test takes the
// connection with accept_tool().
struct listening_socket {
  explicit listening_socket(const std::string &path) : path(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    fd = unique_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
  }
  // The connection a tool has made, or -1 when there is none.
  unique_fd accept_tool() { return unique_fd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

  std::string path;
  unique_fd fd;
};

struct env_case {
  const char *name;
  int lpt;
  std::optional<std::string> value;  // nullopt: the variable is not set
  uint16_t word;
  std::string problem;
  std::vector<std::string> calls;  // opens of real ports
};

const env_case env_cases[] = {
    {"UnsetAskesForTheNthSystemPort", 2, std::nullopt, 0, "(none)", {"nth 2 1"}},
    {"UnsetFindsTheNthSystemPort", 3, std::nullopt, 0x3BC, "(none)", {"nth 3 2"}},
    {"UnsetPassesTheSystemPortsReason",
     1,
     std::nullopt,
     0,
     "LPT1: no parallel port found",
     {"nth 1 0"}},
    {"EmptyMeansNoPortAndNoReason", 1, "", 0, "(none)", {}},
    {"ParportName", 1, "parport:parport1", 0x3BC, "(none)", {"named 1 parport1"}},
    {"ParportDevicePath", 2, "parport:/dev/parport1", 0x3BC, "(none)", {"named 2 /dev/parport1"}},
    {"ParportWithoutBaseTakesTheUsualOne", 4, "parport:usb0", 0x2BC, "(none)", {"named 4 usb0"}},
    {"ParportFailurePassesItsReason",
     2,
     "parport:parport7",
     0,
     "LPT2: cannot open parport:parport7: Permission denied",
     {"named 2 parport7"}},
    {"ParportFailureWithoutReason",
     3,
     "parport:quiet",
     0,
     "LPT3: cannot open parport:quiet",
     {"named 3 quiet"}},
    {"ABareDevicePathIsARealPort", 2, "/dev/parport1", 0x3BC, "(none)", {"named 2 /dev/parport1"}},
    {"AUsbPrinterAdapterIsRefusedUnopened",
     1,
     "/dev/usb/lp0",
     0,
     "LPT1: /dev/usb/lp0 is a USB printer adapter: it prints only; it cannot drive the cartridge "
     "cable; use an onboard, PCI or PCIe port",
     {}},
    {"AUsbPrinterAdapterByParportName",
     3,
     "parport:/dev/usblp1",
     0,
     "LPT3: /dev/usblp1 is a USB printer adapter: it prints only; it cannot drive the cartridge "
     "cable; use an onboard, PCI or PCIe port",
     {}},
    {"ParportBaseWithoutRoomForRegisters",
     1,
     "parport:top",
     0,
     "LPT1: port base 0xFFFE leaves no room for its registers",
     {"named 1 top"}},
    {"Garbage", 1, "lpt1", 0, "LPT1: CARTLINK_LPT1=lpt1 is neither unix:PATH nor parport:NAME", {}},
    {"AKernelPortsBareNameGetsItsSetting",
     2,
     " parport0 ",
     0,
     "LPT2: CARTLINK_LPT2= parport0  is neither unix:PATH nor parport:NAME; did you mean "
     "parport:parport0?",
     {}},
    {"UnixWithoutPath", 2, "unix:", 0, "LPT2: CARTLINK_LPT2=unix: gives an empty socket path", {}},
    {"ParportWithoutName",
     3,
     "parport:",
     0,
     "LPT3: CARTLINK_LPT3=parport: gives an empty port name",
     {}},
    {"PrefixIsCaseSensitive",
     4,
     "UNIX:/tmp/x.sock",
     0,
     "LPT4: CARTLINK_LPT4=UNIX:/tmp/x.sock is neither unix:PATH nor parport:NAME",
     {}},
    {"ControlCharactersCannotBreakTheLine",
     1,
     "bad\nvalue\x1b",
     0,
     "LPT1: CARTLINK_LPT1=bad?value? is neither unix:PATH nor parport:NAME",
     {}},
    {"UnixNobodyThere",
     2,
     "unix:/nonexistent-dir/cart.sock",
     0,
     "LPT2: cannot connect to unix:/nonexistent-dir/cart.sock: No such file or directory",
     {}},
};

void PrintTo(const env_case &c, std::ostream *out) { *out << c.name; }

struct port_table_env_test : port_table_fixture, ::testing::WithParamInterface<env_case> {};

TEST_P(port_table_env_test, WordReasonAndPortsOpened) {
  const env_case &c = GetParam();
  auto &fake = fake_parport();
  fake.by_index[1] = {false, 0, ""};
  fake.by_index[2] = {true, 0x3BC, ""};
  fake.by_index[0] = {false, 0, "LPT1: no parallel port found"};
  fake.by_name["parport1"] = {true, 0x3BC, ""};
  fake.by_name["/dev/parport1"] = {true, 0x3BC, ""};
  fake.by_name["usb0"] = {true, 0, ""};
  fake.by_name["parport7"] = {false, 0, "LPT2: cannot open parport:parport7: Permission denied"};
  fake.by_name["top"] = {true, 0xFFFE, ""};
  if (c.value) set(c.lpt, *c.value);

  EXPECT_EQ(table.word(c.lpt), c.word);
  EXPECT_EQ(problem(c.lpt), c.problem);
  EXPECT_EQ(fake.calls, c.calls);
  // The entry is looked up once; later lookups give the same answer.
  EXPECT_EQ(table.word(c.lpt), c.word);
  EXPECT_EQ(fake.calls, c.calls);
  EXPECT_EQ(fake.open_ports, c.word ? 1 : 0) << "an absent port was left open";
}

INSTANTIATE_TEST_SUITE_P(values, port_table_env_test, ::testing::ValuesIn(env_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The command line's value takes the place of the variable; each open
// entry says what it turned into and how it is reached, and an empty
// variable is an entry switched off.
TEST_F(port_table_fixture, AChosenValueReplacesTheVariableAndEntriesNameTheirDevice) {
  socket_dir dir;
  listening_socket server(dir.path("cart.sock"));
  fake_parport().by_name["parport1"] = {true, 0x3BC, ""};
  set(1, "unix:/nonexistent/x.sock");
  set(2, "");
  table.choose(1, "unix:" + server.path);
  table.choose(3, "parport:parport1");

  EXPECT_EQ(table.origin(1).source, "--device");
  EXPECT_EQ(table.word(1), 0x378) << problem(1);
  EXPECT_EQ(table.device(1), "unix:" + server.path);
  EXPECT_EQ(table.kind(1), "cable");
  EXPECT_EQ(table.word(3), 0x3BC);
  EXPECT_EQ(table.device(3), "parport1");
  EXPECT_EQ(table.kind(3), "ppdev");

  EXPECT_EQ(table.word(2), 0);
  EXPECT_TRUE(table.origin(2).off());
  EXPECT_EQ(table.origin(2).source, "CARTLINK_LPT2");
  EXPECT_EQ(table.device(2), "");
  EXPECT_FALSE(table.origin(4).set());
  EXPECT_EQ(table.origin(4).source, "system");
}

TEST_F(port_table_fixture, NumbersOutsideOneToFourAreAbsentWithoutALookup) {
  for (int n : {0, 5, -48}) {
    EXPECT_EQ(table.word(n), 0) << n;
    EXPECT_EQ(table.problem(n), nullptr) << n;
  }
  EXPECT_TRUE(fake_parport().calls.empty());
}

TEST_F(port_table_fixture, TheFirstPortOpenedKeepsASharedBase) {
  auto &fake = fake_parport();
  fake.by_name["a"] = {true, 0x378, ""};
  fake.by_name["b"] = {true, 0x378, ""};
  fake.by_name["c"] = {true, 0x37A, ""};  // overlaps a's registers
  fake.by_name["d"] = {true, 0x37B, ""};  // just clear of them
  set(2, "parport:a");
  set(1, "parport:b");
  set(3, "parport:c");
  set(4, "parport:d");

  EXPECT_EQ(table.word(2), 0x378);
  EXPECT_EQ(table.word(1), 0);
  EXPECT_EQ(problem(1), "LPT1: port base 0x378 is already taken by LPT2");
  EXPECT_EQ(table.word(3), 0);
  EXPECT_EQ(problem(3), "LPT3: port base 0x37A is already taken by LPT2");
  EXPECT_EQ(table.word(4), 0x37B);
  EXPECT_EQ(fake.open_ports, 2) << "a port left out of the table was not closed";
}

TEST_F(port_table_fixture, ACableTakesTheUsualBaseUnlessARealPortHasIt) {
  socket_dir dir;
  listening_socket server(dir.path("cart.sock"));
  fake_parport().by_index[0] = {true, 0x278,
                                ""};  // the system's first port sits at LPT2's usual base
  set(2, "unix:" + server.path);
  set(3, "unix:" + server.path);

  EXPECT_EQ(table.word(3), 0x3BC);
  EXPECT_EQ(table.word(1), 0x278);
  EXPECT_EQ(table.word(2), 0);
  EXPECT_EQ(problem(2), "LPT2: port base 0x278 is already taken by LPT1");
  unique_fd lpt3 = server.accept_tool();
  EXPECT_GE(lpt3.get(), 0);
  EXPECT_LT(server.accept_tool().get(), 0) << "LPT2 connected although it cannot be in the table";
}

TEST_F(port_table_fixture, RegisterIoReachesTheCableAtTheEntrysBase) {
  socket_dir dir;
  listening_socket server(dir.path("cart.sock"));
  set(2, "unix:" + server.path);
  ASSERT_EQ(table.word(2), 0x278);
  EXPECT_EQ(table.problem(2), nullptr);
  unique_fd tool = server.accept_tool();
  ASSERT_GE(tool.get(), 0);

  table.outb(0x27A, 0x00);
  table.outb(0x278, 0x00);
  table.outb(0x278, 0x1A);
  send_bytes(tool.get(), "\x48");
  EXPECT_EQ(table.inb(0x279), 0x48);
  // Addresses that are no register the cable carries: nothing on the wire.
  EXPECT_EQ(table.inb(0x278), 0xFF);
  EXPECT_EQ(table.inb(0x27A), 0xFF);
  EXPECT_EQ(table.inb(0x27B), 0xFF);
  table.outb(0x279, 0x55);
  table.outb(0x27B, 0x55);
  EXPECT_FALSE(table.unplugged(0x278));
  EXPECT_EQ(hex(read_bytes(tool.get(), 7)), hex("C\x00"s
                                                "D\x00"s
                                                "D\x1A"
                                                "S"s));

  // Writes still pending when the table is closed are delivered first.
  table.outb(0x278, 0x00);
  table.reset();
  EXPECT_EQ(hex(read_bytes(tool.get(), 2)), hex("D\x00"s));
  EXPECT_TRUE(reads_end_of_file(tool.get()));
}

TEST_F(port_table_fixture, AClosedCableShowsUnpluggedThroughTheTable) {
  socket_dir dir;
  listening_socket server(dir.path("cart.sock"));
  set(1, "unix:" + server.path);
  ASSERT_EQ(table.word(1), 0x378);
  server.accept_tool().reset();
  EXPECT_EQ(table.inb(0x379), CABLE_UNPLUGGED_STATUS);
  EXPECT_TRUE(table.unplugged(0x378));
}

TEST_F(port_table_fixture, ResetReadsTheEnvironmentAgain) {
  set(1, "garbage");
  EXPECT_EQ(table.word(1), 0);
  table.reset();
  EXPECT_EQ(table.problem(1), nullptr);
  set(1, "");
  EXPECT_EQ(table.word(1), 0);
  EXPECT_EQ(table.problem(1), nullptr);
}

// A port kind is one entry of the table's kinds: its prefix chooses it, the
// rest of the value goes to its opener, and the registers reach its backend.
// Each table is its own: what one opens, another does not see.
struct noted_port : port_backend {
  explicit noted_port(std::vector<std::string> *notes) : notes(notes) {}
  void write_register(unsigned offset, uint8_t value) override {
    notes->push_back("w" + std::to_string(offset) + "=" + std::to_string(value));
  }
  uint8_t read_status() override {
    notes->push_back("s");
    return 0x5A;
  }
  std::vector<std::string> *notes;
};

TEST_F(port_table_fixture, AKindOfPortIsOneEntry) {
  std::vector<std::string> notes;
  std::vector<port_kind> kinds = standard_port_kinds();
  kinds.push_back({"test:",
                   [&](int n, const std::string &text, uint16_t *base, std::string *problem) {
                     notes.push_back("open " + std::to_string(n) + " " + text);
                     if (text == "none") {
                       *problem = "LPT" + std::to_string(n) + ": nothing called none";
                       return std::unique_ptr<port_backend>();
                     }
                     *base = 0x3E0;
                     return std::unique_ptr<port_backend>(std::make_unique<noted_port>(&notes));
                   },
                   false});
  port_table own(kinds, nullptr);
  set(2, "test:first");
  set(3, "test:none");
  set(4, "parport:quiet");  // the standard kinds are still there
  fake_parport().by_name["quiet"] = {false, 0, ""};

  EXPECT_EQ(own.word(2), 0x3E0);
  own.outb(0x3E0, 7);
  own.outb(0x3E2, 9);
  EXPECT_EQ(own.inb(0x3E1), 0x5A);
  EXPECT_EQ(own.word(3), 0);
  EXPECT_STREQ(own.problem(3), "LPT3: nothing called none");
  EXPECT_EQ(own.word(4), 0);
  EXPECT_STREQ(own.problem(4), "LPT4: cannot open parport:quiet");
  // No system ports without a system opener.
  EXPECT_EQ(own.word(1), 0);
  EXPECT_EQ(notes, (std::vector<std::string>{"open 2 first", "w0=7", "w2=9", "s", "open 3 none"}));
  // The fixture's table knows no test: ports.
  EXPECT_EQ(table.word(2), 0);
  EXPECT_EQ(problem(2), "LPT2: CARTLINK_LPT2=test:first is neither unix:PATH nor parport:NAME");
}

TEST_F(port_table_fixture, PendingWritesReachThePeerWhenTheProgramEnds) {
  socket_dir dir;
  listening_socket server(dir.path("cart.sock"));
  set(1, "unix:" + server.path);
  // The child program selects the port, writes and returns from main
  // normally, without closing anything itself.
  EXPECT_EXIT(
      {
        port_table_word(1);
        port_outb(0x37A, 0x00);
        port_outb(0x378, 0x00);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unique_fd tool = server.accept_tool();
  ASSERT_GE(tool.get(), 0);
  EXPECT_EQ(hex(read_bytes(tool.get(), 4)), hex("C\x00"s
                                                "D\x00"s));
  EXPECT_TRUE(reads_end_of_file(tool.get()));
}

}  // namespace
