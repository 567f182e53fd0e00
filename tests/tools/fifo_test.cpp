// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C while a tool waits on a FIFO given as its file: in the open (no
// process at the other end yet), in a read (the other end sends nothing),
// or in a write to its log (the other end reads nothing).
// The stop is no fault of the file: the tool says "Interrupted." alone, and
// the FIFO stays where it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "data_pattern.h"
#include "psx_exe.h"
#include "tool_e2e.h"
#include "tool_session.h"
#include "work_dir.h"

namespace {

// The system call a process is blocked in, or -1 (running or unknown).
long current_call(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

struct fifo_case {
  const char *name;
  const char *tool;
  std::vector<std::string> args;  // the FIFO is "pipe"
  bool writer_waits;              // the test holds the FIFO's other end open, silent
  long blocked_in;
  const char *out;
  const char *err;
};

void PrintTo(const fifo_case &c, std::ostream *os) { *os << c.name; }

const fifo_case fifo_cases[] = {
    {"upload_opening", "upload", {"pipe", "80010000"}, false, SYS_openat, "", "Interrupted.\n"},
    {"upload_reading", "upload", {"pipe", "80010000"}, true, SYS_read, "", "Interrupted.\n"},
    {"runexe_reading", "runexe", {"pipe"}, true, SYS_read, "", "Interrupted.\n"},
    {"flashrom_reading", "flashrom", {"pipe"}, true, SYS_read, "", "Sending...\nInterrupted.\n"},
    {"dumpram_opening",
     "dumpram",
     {"pipe", "80010000", "100"},
     false,
     SYS_openat,
     "80010000 to 800100ff > [pipe], Using LPT1.\n",
     "Interrupted.\n"},
    // The log's reader holds it open and reads nothing: the write of a line
    // waits once the pipe is full.
    {"cartlink_log_writing",
     "cartlink",
     {"--log", "pipe", "get", "80010000", "4000", "/dev/null"},
     true,
     SYS_write,
     "",
     "Interrupted.\n"},
};

class FifoFile : public ::testing::TestWithParam<fifo_case> {};

TEST_P(FifoFile, CtrlCWhileWaitingOnItIsOnlyAnInterruption) {
  const fifo_case &c = GetParam();
  work_dir dir;
  ASSERT_EQ(mkfifo(dir.path("pipe").c_str(), 0600), 0);
  // Read-write, so that holding the other end never waits.
  int other_end = c.writer_waits ? ::open(dir.path("pipe").c_str(), O_RDWR | O_CLOEXEC) : -1;
  // The smallest pipe, which a few log lines fill.
  if (other_end >= 0) ::fcntl(other_end, F_SETPIPE_SZ, 4096);
  served_cartridge cartridge;
  ASSERT_TRUE(cartridge.ready());

  session_options options;
  options.argv = {tool_program(c.tool)};
  options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
  options.cwd = dir.path();
  options.port = cartridge.port();
  options.signal = SIGINT;
  options.time_limit_seconds = 20;
  options.signal_when = [&](pid_t pid) { return current_call(pid) == c.blocked_in; };
  session_result r = run_session(options);
  if (other_end >= 0) ::close(other_end);

  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  struct stat st;
  EXPECT_EQ(lstat(dir.path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Nothing else appeared (the FIFO itself is not opened here: that would wait).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Tools, FifoFile, ::testing::ValuesIn(fifo_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
