// SPDX-License-Identifier: GPL-2.0-or-later
// A peer that never answers must not make a tool deaf to SIGINT, SIGTERM or
// SIGHUP. The peer is a listening socket held by the test, in three states:
// it took the connection and stays silent; it never takes it (the tool's
// connection waits in its queue, as behind a busy `cartsim serve`); its
// queue is full, so the tool's connect itself waits. In each, every tool
// blocked in the socket call gets each signal, must end within a second
// with 128 + the signal and "Interrupted.", and must leave its files as
// they were. Behind a busy `cartsim serve` the tool gives up by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <tuple>

#include "background_cartsim.h"
#include "data_pattern.h"
#include "psx_exe.h"
#include "tool_e2e.h"
#include "tool_session.h"
#include "work_dir.h"

namespace {

enum class silence { accepted, queued, queue_full };

const char *name_of(silence s) {
  switch (s) {
    case silence::accepted:
      return "accepted";
    case silence::queued:
      return "queued";
    case silence::queue_full:
      return "queue_full";
  }
  return "?";
}

// The listening socket, and what it takes to put it in the given state.
class silent_peer {
public:
  silent_peer(const std::string &path, silence how) : how_(how) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto *name = reinterpret_cast<const sockaddr *>(&address);
    ok_ = listener_ >= 0 && ::bind(listener_, name, sizeof address) == 0 &&
          ::listen(listener_, how == silence::queue_full ? 0 : 8) == 0;
    if (ok_ && how == silence::queue_full) {
      // A queue of length 0 holds one connection: ours fills it.
      filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ok_ = ::connect(filler_, name, sizeof address) == 0;
    }
  }
  ~silent_peer() {
    for (int fd : {accepted_, filler_, listener_})
      if (fd >= 0) ::close(fd);
  }
  silent_peer(const silent_peer &) = delete;
  silent_peer &operator=(const silent_peer &) = delete;

  bool ok() const { return ok_; }

  // Takes the tool's connection when this peer is one that does.
  void serve() {
    if (how_ == silence::accepted && accepted_ < 0)
      accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // The system call the tool is blocked in while this peer is silent.
  long blocking_call() const { return how_ == silence::queue_full ? SYS_connect : SYS_recvfrom; }

private:
  silence how_;
  bool ok_ = false;
  int listener_ = -1;
  int filler_ = -1;
  int accepted_ = -1;
};

// The system call a process is blocked in, from /proc/PID/syscall; -1 when it
// is running, -2 when the file cannot be read.
long current_call(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first)) return -2;
  if (first == "running") return -1;
  try {
    return std::stol(first);
  } catch (...) {
    return -2;
  }
}

struct tool_case {
  const char *tool;
  std::vector<std::string> args;
  const char *out;
};

const tool_case tools[] = {
    {"runexe", {"prog.exe"}, ""},
    {"upload", {"data.bin", "80010000"}, ""},
    {"dumpram",
     {"previous.bin", "80010000", "100"},
     "80010000 to 800100ff > [previous.bin], Using LPT1.\n"},
    {"dumprom", {"previous.bin"}, ""},
    {"flashrom", {"data.bin"}, ""},
    {"cartver", {}, ""},
};

void PrintTo(const tool_case &c, std::ostream *os) { *os << c.tool; }

using silent_case = std::tuple<tool_case, int, silence>;

class SilentPeer : public ::testing::TestWithParam<silent_case> {};

TEST_P(SilentPeer, ASignalEndsTheToolWithinASecond) {
  const auto &[tool, signal, how] = GetParam();
  work_dir dir;
  dir.put("previous.bin", "the previous dump\n");
  dir.put("data.bin", pattern(0x400, 1));
  dir.put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x400, 3)));
  work_dir sockets;  // apart, so that the socket is not among the tool's files
  const auto files_before = dir.files();

  silent_peer peer(sockets.path("silent.sock"), how);
  ASSERT_TRUE(peer.ok()) << std::strerror(errno);
  bool unreadable = false;
  session_options options;
  options.argv = {tool_program(tool.tool)};
  options.argv.insert(options.argv.end(), tool.args.begin(), tool.args.end());
  options.cwd = dir.path();
  options.port = "unix:" + sockets.path("silent.sock");
  options.signal = signal;
  options.time_limit_seconds = 5;
  options.signal_when = [&](pid_t pid) {
    peer.serve();
    long call = current_call(pid);
    if (call == -2) unreadable = true;
    return call == peer.blocking_call() || unreadable;
  };
  session_result r = run_session(options);
  if (unreadable) GTEST_SKIP() << "/proc/PID/syscall cannot be read here";

  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_LT(r.seconds_after_signal, 1.0);
  EXPECT_EQ(r.status, 128 + signal);
  EXPECT_EQ(r.out, tool.out);
  EXPECT_EQ(r.err, "Interrupted.\n");
  EXPECT_EQ(dir.files(), files_before);
}

// Under nohup (SIGHUP ignored when the tool starts) a hang-up does not stop
// the job; Ctrl-C still does.
TEST(SilentPeerUnderNohup, AHangUpIsIgnoredAndCtrlCStillStops) {
  work_dir sockets;
  silent_peer peer(sockets.path("silent.sock"), silence::accepted);
  ASSERT_TRUE(peer.ok());
  bool unreadable = false;
  bool hung_up = false;
  session_options options;
  options.argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", tool_program("cartver")};
  options.cwd = sockets.path();
  options.port = "unix:" + sockets.path("silent.sock");
  options.signal = SIGINT;
  options.time_limit_seconds = 5;
  options.signal_when = [&](pid_t pid) {
    peer.serve();
    long call = current_call(pid);
    if (call == -2) unreadable = true;
    if (call != peer.blocking_call()) return unreadable;
    if (!hung_up) {
      kill(pid, SIGHUP);
      hung_up = true;
      return false;
    }
    return true;  // still blocked after the hang-up: now Ctrl-C
  };
  session_result r = run_session(options);
  if (unreadable) GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.err, "Interrupted.\n");
}

// `cartsim serve` busy with another tool (here a client that took one
// answer and holds on): a tool queued behind it says, after as long as a
// real port waits for another program's claim, that the port is in use,
// and fails as with no cartridge.
TEST(BusyCartsim, AToolQueuedBehindAnotherSaysThePortIsInUse) {
  served_cartridge cartridge;
  ASSERT_TRUE(cartridge.ready());
  const std::string socket = cartridge.port().substr(5);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int first = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(first, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  char answer = 0;
  ASSERT_EQ(::write(first, "S", 1), 1);
  ASSERT_EQ(::read(first, &answer, 1), 1);  // served: the server is busy with it

  const std::string in_use = "LPT1: cannot open " + cartridge.port() +
                             ": in use by another program, which has the port claimed; try "
                             "again when it is done\n";
  const std::string doctor_line = "wake-up: cannot open " + cartridge.port() +
                                  ": in use by another program, which has the port claimed; try "
                                  "again when it is done";
  const struct {
    std::vector<std::string> argv;
    std::string err;
    int status;
    std::string out_line;  // "": nothing on stdout
  } cases[] = {
      {{tool_program("cartver")}, in_use + "Connection refused.\n", 1, ""},
      {{tool_program("cartlink"), "status"},
       in_use + "The cartridge does not answer on LPT1 (" + cartridge.port() +
           "). Run cartlink doctor for a check of the port.\n",
       1,
       ""},
      // doctor says the port is in use, not that the PSX may be off.
      {{tool_program("cartlink"), "doctor"},
       in_use + "The cartridge was not reached: " + doctor_line + ".\n",
       1,
       "fail  " + doctor_line + "\n"},
  };
  for (const auto &c : cases) {
    work_dir dir;
    session_options options;
    options.argv = c.argv;
    options.cwd = dir.path();
    options.port = cartridge.port();
    options.time_limit_seconds = 10;
    session_result r = run_session(options);
    ASSERT_FALSE(r.timed_out) << c.argv[0];
    EXPECT_EQ(r.err, c.err) << c.argv[0];
    if (c.out_line.empty())
      EXPECT_EQ(r.out, "") << c.argv[0];
    else
      EXPECT_NE(r.out.find(c.out_line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("switch the PSX on"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, c.status) << c.argv[0];
  }
  ::close(first);
}

// `cartsim serve` stopped (SIGSTOP) in the middle of a job, the connection
// open: the tool gives up once the peer has been silent for the cable's
// bound (here made short with CARTLINK_CABLE_TIMEOUT), with the byte
// protocol and with batches, as with a pulled cable: its own failure,
// status 1, no file left.
TEST(StoppedCartsim, AToolGivesUpAsOnAPulledCable) {
  for (const char *batches : {"0", "1"}) {
    work_dir sockets;
    cartsim_server server(sockets.path("c.sock"),
                          {"--mode", "game", "--log-file", sockets.path("log")},
                          sockets.path("err"));
    ASSERT_TRUE(server.ready());
    work_dir dir;
    process_options run;
    run.argv = {tool_program("cartlink"), "get", "80010000", "1f0000", "out.bin"};
    run.cwd = dir.path();
    run.env = {{"CARTLINK_LPT1", "unix:" + sockets.path("c.sock")},
               {"CARTLINK_CABLE_BATCHES", batches},
               {"CARTLINK_CABLE_TIMEOUT", "0.5"}};
    run.time_limit_seconds = 10;
    // Once the transfer is under way, the server stops; the "signal" to the
    // tool is 0, which only asks whether it runs.
    run.signal_when = [&](pid_t) {
      std::ifstream log(sockets.path("log"));
      for (std::string line; std::getline(log, line);)
        if (line.rfind("read ", 0) == 0) return ::kill(server.pid(), SIGSTOP) == 0;
      return false;
    };
    process_result r = run_process(run);
    ::kill(server.pid(), SIGCONT);
    ASSERT_TRUE(r.signal_sent) << batches << r.err;
    EXPECT_FALSE(r.timed_out) << batches;
    EXPECT_LT(r.seconds_after_signal, 3.0) << batches;
    EXPECT_EQ(r.status, 1) << batches;
    // The block is whichever was on the cable when the server stopped: one
    // of the range asked for (on a busy machine, not always the first).
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.err, m,
        std::regex("The link broke off while reading the block at 0x([0-9a-f]{8}) on "
                   "LPT1 \\(unix:" +
                   sockets.path("c.sock") +
                   "\\)\\. Run cartlink doctor for a check of the port\\.\n")))
        << batches << r.err;
    const unsigned long block = std::stoul(m[1].str(), nullptr, 16);
    EXPECT_GE(block, 0x80010000UL) << batches << r.err;
    EXPECT_LT(block, 0x80200000UL) << batches << r.err;
    EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{})) << batches;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SilentPeer,
    ::testing::Combine(::testing::ValuesIn(tools), ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                       ::testing::Values(silence::accepted, silence::queued, silence::queue_full)),
    [](const auto &info) {
      const int signal = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).tool) + "_" +
             (signal == SIGINT    ? "SIGINT"
              : signal == SIGTERM ? "SIGTERM"
                                  : "SIGHUP") +
             "_" + name_of(std::get<2>(info.param));
    });

}  // namespace
