// SPDX-License-Identifier: GPL-2.0-or-later
// cartsim serve, driven by the real link library over the virtual cable:
// the round trips a user does, state kept across connections and processes,
// each fault option as the commands see it, the trace, the socket's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cartlink.h"
#include "cartsim_process.h"
#include "socket_helpers.h"

namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class CartsimServe : public ::testing::Test {
protected:
  scratch_dir dir;
  const std::string socket = dir / "cable.sock";
  const std::string log = dir / "commands.log";
  std::unique_ptr<cartsim_server> server;
  int servers = 0;

  void start(std::vector<std::string> args = {}) {
    args.push_back("--log-file");
    args.push_back(log);
    // A stderr file of its own for each server, so that an earlier server's
    // lines are never taken for this one's.
    const std::string err = dir / ("serve" + std::to_string(++servers) + ".err");
    server.reset();
    server = std::make_unique<cartsim_server>(socket, args, err);
    ASSERT_TRUE(server->ready()) << read_text(err);
  }
  // The log once the n-th connection has ended.
  lines log_after_disconnects(int n = 1) {
    EXPECT_TRUE(wait_for_line(log, "disconnect data=00", n)) << read_text(log);
    return read_lines(log);
  }
};

bytes pattern(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

TEST_F(CartsimServe, RoundTripsOfAUser) {
  start({"--rom-time", "30000"});
  {
    cable_attachment cable(socket);
    ASSERT_TRUE(cable.connected());
    ASSERT_EQ(cart_connect(), 0);
    // Write memory, read it back.
    const bytes block = pattern(256, 1);
    EXPECT_EQ(cart_write_memory(block.data(), 256, 0x80010000), 0);
    bytes back(256);
    EXPECT_EQ(cart_read_memory(back.data(), 256, 0x80010000), 0);
    EXPECT_EQ(back, block);
    // 'B', then the staging area holds the fresh ROM.
    EXPECT_EQ(cart_rom_to_buffer(), 0);
    EXPECT_EQ(cart_read_memory(back.data(), 16, ROM_STAGING_ADDR), 0);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 11), "CARTSIM ROM");
    // New image into the staging area, 'U', scribble, 'B': the new ROM is back.
    const bytes image = pattern(256, 0x40);
    EXPECT_EQ(cart_write_memory(image.data(), 256, ROM_STAGING_ADDR), 0);
    EXPECT_EQ(cart_flash_from_buffer(), 0);
    EXPECT_EQ(cart_write_memory(block.data(), 256, ROM_STAGING_ADDR), 0);
    EXPECT_EQ(cart_rom_to_buffer(), 0);
    EXPECT_EQ(cart_read_memory(back.data(), 256, ROM_STAGING_ADDR), 0);
    EXPECT_EQ(back, image);
    EXPECT_EQ(cart_query_mode(), 0x48);
  }
  EXPECT_EQ(log_after_disconnects(),
            (lines{"wake", "write 80010000+256 checksum ok", "read 80010000+256 ok",
                   "rom to ram ok", "read 80040000+16 ok", "write 80040000+256 checksum ok",
                   "flash ok", "write 80040000+256 checksum ok", "rom to ram ok",
                   "read 80040000+256 ok", "mode 48", "disconnect data=00"}));
  EXPECT_EQ(server->stop(), 0);
  EXPECT_FALSE(exists(socket));
}

TEST_F(CartsimServe, StateKeptAcrossConnectionsAndServeProcesses) {
  const std::string state = dir / "state";
  start({"--state", state, "--mode", "game", "--version-record", "01020304:abcd"});
  const bytes ram = pattern(200, 9);
  const bytes image = pattern(256, 0x77);
  {
    cable_attachment cable(socket);
    ASSERT_EQ(cart_connect(), 0);
    EXPECT_EQ(cart_write_memory(ram.data(), 200, 0x80100000), 0);
    EXPECT_EQ(cart_write_memory(image.data(), 256, ROM_STAGING_ADDR), 0);
    EXPECT_EQ(cart_flash_from_buffer(), 0);
    // The ROM file is written as soon as 'U' has succeeded.
    const bytes rom = read_bytes(state + "/rom.bin");
    ASSERT_EQ(rom.size(), 0x80000u);
    EXPECT_EQ(bytes(rom.begin(), rom.begin() + 256), image);
  }
  {
    cable_attachment cable(socket);  // a second connection to the same server
    bytes back(200);
    EXPECT_EQ(cart_read_memory(back.data(), 200, 0x00100000), 0);
    EXPECT_EQ(back, ram);
  }
  log_after_disconnects(2);
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(read_text(state + "/psx.txt"), "mode 02\n");
  EXPECT_EQ(read_bytes(state + "/ram.bin").size(), 0x200000u);

  // A new process on the same state directory, without the options.
  start({"--state", state});
  {
    cable_attachment cable(socket);
    ASSERT_EQ(cart_connect(), 0);
    EXPECT_EQ(cart_query_mode(), 0x02);
    bytes back(256);
    EXPECT_EQ(cart_read_memory(back.data(), 200, 0xA0100000), 0);
    EXPECT_EQ(bytes(back.begin(), back.begin() + 200), ram);
    EXPECT_EQ(cart_read_memory(back.data(), 256, 0xBF000000), 0);
    EXPECT_EQ(back, image);
    uint8_t record[256];
    EXPECT_EQ(cart_read_version(record, sizeof record), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record)),
              "\x01\x02\x03\x04"
              "abcd");
  }
  EXPECT_EQ(server->stop(SIGINT), 0);
  EXPECT_FALSE(exists(socket));
}

// Each command's changes are in the state files once its log line is
// there, while the connection is still open: a kill -9 then loses nothing
// that was done.
TEST_F(CartsimServe, StateSavedAfterEachCommandSurvivesKill9) {
  const std::string state = dir / "state";
  start({"--state", state});
  const bytes ram = pattern(300, 3), scratch = pattern(16, 0x40);
  {
    cable_attachment cable(socket);
    ASSERT_EQ(cart_connect(), 0);
    EXPECT_EQ(cart_write_memory(scratch.data(), 16, 0x1f800010), 0);
    // Runs past the end of RAM (the rest is dropped); kills the reflash tool.
    EXPECT_EQ(cart_write_memory(ram.data(), 300, 0x801fff00), 0);
    ASSERT_TRUE(wait_for_line(log, "reflash tool destroyed")) << read_text(log);
    EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
  }
  const bytes ram_file = read_bytes(state + "/ram.bin");
  ASSERT_EQ(ram_file.size(), 0x200000u);
  EXPECT_EQ(bytes(ram_file.begin() + 0x1fff00, ram_file.begin() + 0x1fff00 + 256),
            bytes(ram.begin(), ram.begin() + 256));
  const bytes scratch_file = read_bytes(state + "/scratchpad.bin");
  ASSERT_EQ(scratch_file.size(), 0x400u);
  EXPECT_EQ(bytes(scratch_file.begin() + 0x10, scratch_file.begin() + 0x20), scratch);
  EXPECT_EQ(read_text(state + "/psx.txt"), "mode 48\nhalted\n");
}

// SIGHUP (a closed terminal) stops the server as SIGINT and SIGTERM do: the
// state is written back, the socket removed, and no temporary file is left.
TEST_F(CartsimServe, EveryStopSignalSavesAndCleansUp) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string state = dir / ("state" + std::to_string(signal));
    start({"--state", state});
    {
      cable_attachment cable(socket);
      ASSERT_EQ(cart_connect(), 0);
      EXPECT_EQ(cart_execute(0x80010000), 0);
      EXPECT_TRUE(wait_for_line(log, "exec 80010000"));
      EXPECT_EQ(server->stop(signal), 0) << signal;
    }
    EXPECT_FALSE(exists(socket)) << signal;
    EXPECT_EQ(read_text(state + "/psx.txt"), "mode 02\nexec 80010000\n") << signal;
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(state))
      files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (lines{"psx.txt", "ram.bin", "rom.bin", "scratchpad.bin", "version.bin"}))
        << signal;
  }
}

struct fault_case {
  std::vector<std::string> options;
  std::function<std::vector<int>()> steps;
  std::vector<int> results;
  lines log;  // without the final disconnect line
};

std::vector<int> connect_mode() { return std::vector<int>{cart_connect(), cart_query_mode()}; }

std::vector<int> three_reads() {
  uint8_t b[8];
  return std::vector<int>{cart_read_memory(b, 8, 0x1F000000), cart_read_memory(b, 8, 0x1F000000),
                          cart_read_memory(b, 8, 0x1F000000)};
}

// Each fault is a test of its own: those that wait out the link's poll
// budgets run side by side.
const fault_case fault_cases[] = {
    {{"--faults", "checksum=1"},
     three_reads,
     {0, 1, 0},
     {"read 1f000000+8 ok", "read 1f000000+8 bad checksum", "read 1f000000+8 ok"}},
    {{"--faults", "checksum-share=1", "--seed", "5"},
     three_reads,
     {1, 1, 1},
     {"read 1f000000+8 bad checksum", "read 1f000000+8 bad checksum",
      "read 1f000000+8 bad checksum"}},
    // Late beyond LINK_TIMEOUT but within the first probe's LINK_TIMEOUT_FIRST.
    {{"--faults", "late=9000"}, connect_mode, {0, -1}, {"wake"}},
    {{"--faults", "late=8000"}, connect_mode, {0, 0x48}, {"wake", "mode 48"}},
    // Exchange 7 is the mode byte's high nibble (after the probe, 'G' 'T' 'e').
    {{"--faults", "late=9000@7"}, connect_mode, {0, -1}, {"wake"}},
    // Exchanges 1 and 2, the first 'G', have the first attempt's
    // LINK_TIMEOUT_FIRST; exchange 8, the mode byte's low nibble, fails (-2).
    {{"--faults", "late=9000@1"}, connect_mode, {0, 0x48}, {"wake", "mode 48"}},
    // The cartridge has given the whole mode byte when the PC gives up on its
    // low nibble, so its log shows it.
    {{"--faults", "late=9000@2:8"}, connect_mode, {0, -2}, {"wake", "mode 48"}},
    {{"--faults", "stall=3"}, connect_mode, {0, -1}, {"wake", "stall"}},
    {{"--faults", "hangup=3"}, connect_mode, {0, -1}, {"wake", "hangup"}},
    {{"--faults", "refuse-B=05"},
     [] { return std::vector<int>{cart_rom_to_buffer()}; },
     {5},
     {"rom to ram refused 05"}},
    {{"--faults", "refuse-U=a7"},
     [] { return std::vector<int>{cart_flash_from_buffer()}; },
     {0xA7},
     {"flash refused a7"}},
    {{"--faults", "flash-status=3c"},
     [] { return std::vector<int>{cart_flash_from_buffer()}; },
     {0x3C},
     {"flash status 3c"}},
    {{"--faults", "wake=2"},
     connect_mode,
     {-1, 0x48},
     {"wake refused", "wake refused", "wake refused", "wake fallback refused",
      "wake fallback refused", "mode 48"}},
    {{"--faults", "wake=2:1"}, connect_mode, {0, 0x48}, {"wake refused", "wake", "mode 48"}},
    {{"--faults", "wake=2,fallback=g"},
     connect_mode,
     {0, 0x48},
     {"wake refused", "wake refused", "wake refused", "wake fallback", "mode 48"}},
    {{"--faults", "wake=2,fallback=v"},
     connect_mode,
     {0, 0x48},
     {"wake refused", "wake refused", "wake refused", "wake fallback", "mode 48"}},
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.options[1]; }

class CartsimServeFault : public CartsimServe, public ::testing::WithParamInterface<fault_case> {};

TEST_P(CartsimServeFault, AsTheCommandsSeeIt) {
  const fault_case &c = GetParam();
  start(c.options);
  {
    cable_attachment cable(socket);
    ASSERT_TRUE(cable.connected());
    EXPECT_EQ(c.steps(), c.results);
  }
  lines expected = c.log;
  expected.push_back("disconnect data=00");
  EXPECT_EQ(log_after_disconnects(), expected);
  EXPECT_EQ(server->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, CartsimServeFault, ::testing::ValuesIn(fault_cases),
                         [](const auto &info) {
                           std::string name = info.param.options[1];
                           for (char &ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(CartsimServe, ReflashToolOverwrittenStaysDeadUntilTheModeIsSetAgain) {
  const std::string state = dir / "state";
  start({"--state", state});
  {
    cable_attachment cable(socket);
    ASSERT_EQ(cart_connect(), 0);
    const bytes code(16, 0);
    EXPECT_EQ(cart_write_memory(code.data(), 16, 0x801F0000), 0);
    EXPECT_EQ(cart_connect(), -1);
  }
  EXPECT_EQ(log_after_disconnects(), (lines{"wake", "write 801f0000+16 checksum ok",
                                            "reflash tool destroyed", "disconnect data=00"}));
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(read_text(state + "/psx.txt"), "mode 48\nhalted\n");

  start({"--state", state});
  {
    cable_attachment cable(socket);
    EXPECT_EQ(cart_connect(), -1);
  }
  EXPECT_EQ(server->stop(), 0);
  start({"--state", state, "--mode", "reflash"});
  {
    cable_attachment cable(socket);
    EXPECT_EQ(cart_connect(), 0);
  }
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(CartsimServe, ExecuteHandsOverToTheProgram) {
  for (const char *after : {"", "nogame"}) {
    std::vector<std::string> options;
    if (*after) options = {"--after-exec", after};
    start(options);
    {
      cable_attachment cable(socket);
      ASSERT_EQ(cart_connect(), 0);
      EXPECT_EQ(cart_execute(0x80010000), 0);
      EXPECT_EQ(cart_query_mode(), *after ? 0x01 : 0x02);
    }
    const lines log_lines = log_after_disconnects();
    ASSERT_GE(log_lines.size(), 2u);
    EXPECT_EQ(log_lines[1], "exec 80010000");
    EXPECT_EQ(server->stop(), 0);
  }
}

TEST_F(CartsimServe, RomLoadModeAndVersionOptions) {
  write_bytes(dir / "small.rom", {0x11, 0x22, 0x33});
  write_bytes(dir / "data.bin", {0xDE, 0xAD, 0xBE, 0xEF});
  start({"--rom", dir / "small.rom", "--load", dir / "data.bin@1f800010", "--load",
         dir / "data.bin@80000002", "--mode", "nogame", "--version-record", "0a0b0c:hello"});
  cable_attachment cable(socket);
  ASSERT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_query_mode(), 0x01);
  uint8_t b[8];
  EXPECT_EQ(cart_read_memory(b, 5, 0x9F000000), 0);
  EXPECT_EQ(bytes(b, b + 5), (bytes{0x11, 0x22, 0x33, 0xFF, 0xFF}));
  EXPECT_EQ(cart_read_memory(b, 4, 0x9F800010), 0);
  EXPECT_EQ(bytes(b, b + 4), (bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(cart_read_memory(b, 6, 0x80000000), 0);
  EXPECT_EQ(bytes(b, b + 6), (bytes{0, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
  uint8_t record[256];
  EXPECT_EQ(cart_read_version(record, sizeof record), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record)), "\x0a\x0b\x0c\x05hello");
}

TEST_F(CartsimServe, StaleSocketIsReplacedLiveOneRefused) {
  // A socket file nobody listens on, as a killed server leaves behind.
  make_stale_socket(socket);
  ASSERT_TRUE(exists(socket));

  start();
  const finished_run second = run_cartsim({"serve", socket}, dir.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "cartsim: socket " + socket + " is in use by a running server\n");
  {
    cable_attachment cable(socket);  // the first server still serves
    EXPECT_EQ(cart_connect(), 0);
  }
  EXPECT_EQ(server->stop(), 0);
  EXPECT_FALSE(exists(socket));
}

// Two servers started at once on one stale socket: exactly one serves, and
// the other says that it does. A few rounds, since the two race.
TEST_F(CartsimServe, OfTwoServersStartedTogetherOneWinsAndTheOtherSaysWhy) {
  const std::string serving = "cartsim: serving on " + socket;
  const std::string refused = "cartsim: socket " + socket + " is in use by a running server";
  for (int round = 0; round < 10; ++round) {
    make_stale_socket(socket);
    const std::string err[2] = {dir / ("a" + std::to_string(round) + ".err"),
                                dir / ("b" + std::to_string(round) + ".err")};
    cartsim_server a(socket, {}, err[0]), b(socket, {}, err[1]);
    // Each says one line: serving, or refused.
    std::string said[2];
    for (int tries = 0; tries < 1000 && (said[0].empty() || said[1].empty()); ++tries) {
      for (int i = 0; i < 2; ++i)
        if (said[i].empty() && !read_lines(err[i]).empty()) said[i] = read_lines(err[i])[0];
      ::usleep(10000);
    }
    EXPECT_TRUE((said[0] == serving && said[1] == refused) ||
                (said[0] == refused && said[1] == serving))
        << "round " << round << ": [" << said[0] << "] and [" << said[1] << "]";
    // The refused one ends by itself (signal 0 only waits), with status 1;
    // the one serving stops cleanly.
    cartsim_server &refused_server = said[0] == refused ? a : b;
    cartsim_server &serving_server = said[0] == refused ? b : a;
    EXPECT_EQ(refused_server.stop(0), 1) << "round " << round;
    EXPECT_EQ(serving_server.stop(), 0) << "round " << round;
    ASSERT_FALSE(exists(socket));
  }
}

TEST_F(CartsimServe, BadMessageEndsThatConnectionOnlyAndIsReported) {
  start();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, "X", 1), 1);
  char answer;
  EXPECT_EQ(::read(fd, &answer, 1), 0);  // the server closed this connection
  ::close(fd);
  {
    cable_attachment cable(socket);
    EXPECT_EQ(cart_connect(), 0);
  }
  EXPECT_EQ(log_after_disconnects(2), (lines{"disconnect data=00", "wake", "disconnect data=00"}));
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(read_text(dir / ("serve" + std::to_string(servers) + ".err")),
            "cartsim: serving on " + socket +
                "\ncartsim: connection: unknown message byte 0x58 from the tool\n");
}

// A small reader of the trace: for each signal name, its changes in order.
struct vcd_change {
  uint64_t time;
  std::string value;
};

std::map<std::string, std::vector<vcd_change>> parse_vcd(const std::string &text, bool &ok) {
  std::map<std::string, std::string> names;  // id -> name
  std::map<std::string, std::vector<vcd_change>> changes;
  std::istringstream in(text);
  std::string word;
  uint64_t time = 0;
  bool definitions_done = false, saw_time = false;
  ok = true;
  while (in >> word) {
    if (!definitions_done) {
      if (word == "$var") {
        std::string type, width, id, name, rest;
        in >> type >> width >> id >> name;
        while (in >> rest && rest != "$end") {
        }
        names[id] = name;
      } else if (word == "$enddefinitions") {
        in >> word;
        definitions_done = word == "$end";
      }
      continue;
    }
    if (word[0] == '#') {
      const uint64_t t = std::stoull(word.substr(1));
      if (saw_time && t <= time) ok = false;  // time must go forward
      time = t;
      saw_time = true;
    } else if (word[0] == 'b') {
      std::string id;
      in >> id;
      if (!names.count(id)) ok = false;
      changes[names[id]].push_back({time, word.substr(1)});
    } else if (word[0] == '0' || word[0] == '1') {
      const std::string id = word.substr(1);
      if (!names.count(id)) ok = false;
      changes[names[id]].push_back({time, word.substr(0, 1)});
    } else if (word != "$dumpvars" && word != "$end") {
      ok = false;
    }
  }
  return definitions_done ? changes : decltype(changes){};
}

TEST_F(CartsimServe, TraceShowsTheWakeUpExchange) {
  const std::string trace = dir / "cable.vcd";
  start({"--trace", trace});
  {
    cable_attachment cable(socket);
    ASSERT_EQ(cart_connect(), 0);
    // The line's fall shows at the next status read, which this makes.
    ASSERT_EQ(cart_query_mode(), 0x48);
  }
  log_after_disconnects();
  EXPECT_EQ(server->stop(), 0);
  bool ok = false;
  const auto signals = parse_vcd(read_text(trace), ok);
  EXPECT_TRUE(ok);
  for (const char *name : {"D0", "D1", "D2", "D3", "D4_strobe", "nError_handshake", "Select_reply0",
                           "PaperEnd_reply1", "nAck_reply2", "Busy_reply3"})
    EXPECT_TRUE(signals.count(name)) << name;
  // Idle at 0; the probe: nibble 3 with the strobe up, the reply 7 with the
  // line raised on the next status read, then both down again.
  const auto &strobe = signals.at("D4_strobe");
  const auto &line = signals.at("nError_handshake");
  ASSERT_GE(strobe.size(), 3u);
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(strobe[0].value, "0");
  EXPECT_EQ(strobe[1].value, "1");
  EXPECT_EQ(line[0].value, "0");
  EXPECT_EQ(line[1].value, "1");
  EXPECT_EQ(line[1].time, strobe[1].time + 1);
  // Nibble 3 out on D0 and D1 with the strobe, 7 back on Select, PaperEnd
  // and nAck with the line.
  for (const char *bit : {"D0", "D1"}) {
    EXPECT_EQ(signals.at(bit)[1].value, "1") << bit;
    EXPECT_EQ(signals.at(bit)[1].time, strobe[1].time) << bit;
  }
  EXPECT_GT(signals.at("D2").at(1).time, strobe[2].time);  // D2 stays 0 in the probe
  for (const char *bit : {"Select_reply0", "PaperEnd_reply1", "nAck_reply2"}) {
    EXPECT_EQ(signals.at(bit)[1].value, "1") << bit;
    EXPECT_EQ(signals.at(bit)[1].time, line[1].time) << bit;
  }
  EXPECT_EQ(signals.at("Busy_reply3")[0].value, "0");
  EXPECT_GT(strobe[2].time, line[1].time);
  EXPECT_EQ(strobe[2].value, "0");
  EXPECT_EQ(line[2].value, "0");
}

}  // namespace
