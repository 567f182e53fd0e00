// SPDX-License-Identifier: GPL-2.0-or-later
// The process runner every program test stands on: what it collects, and
// that no child outlives a test, however it behaves.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "process_runner.h"
#include "scratch_dir.h"
#include "skip_without_terminal.h"

namespace {

// Runs small shell scripts through run_process and compares the collected output, status and flags
// with what each script must produce. The scripts use files in a scratch directory to tell the
// test how far they have come, or which pid to look for afterwards. The 20 second limit set here
// bounds each script unless a test lowers it.
process_options shell(const std::string &script) {
  process_options options;
  options.argv = {"/bin/sh", "-c", script};
  options.time_limit_seconds = 20;
  return options;
}

// True once the process whose pid is written in file has ended (bounded):
// it is gone or a zombie waiting for whoever inherited it.
bool ended(const std::string &file) {
  std::ifstream in(file);
  pid_t pid = 0;
  // No readable pid counts as not ended, so a script that never wrote it fails the test.
  if (!(in >> pid) || pid <= 0) return false;
  for (int i = 0; i < 2000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The command name stands in parentheses and may itself contain one, so the last is taken. In
    // "42 (sleep) Z 1" it is at index 9 and the state letter at 11.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ProcessRunner, KeepsStdoutAndStderrApartWithTheExitStatus) {
  process_options options = shell("printf out; printf err >&2; printf \"$WHO\"; exit 3");
  options.env["WHO"] = "+env";
  process_result r = run_process(options);
  EXPECT_EQ(r.out, "out+env");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.killed_by, 0);
  EXPECT_FALSE(r.timed_out);

  r = run_process(shell("kill -TERM $$"));
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.killed_by, SIGTERM);
}

TEST(ProcessRunner, PastItsTimeLimitTheChildAndItsGroupAreKilled) {
  scratch_dir dir;
  // The background sleep keeps stdout open: the runner must not wait for it.
  process_options options = shell("sleep 30 & echo $! > " + dir.path("pid") + "; sleep 30");
  options.time_limit_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  process_result r = run_process(options);
  // Well below the 30 seconds of either sleep, so waiting for one to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  // The background sleep shares the shell's process group, as a non-interactive shell has no job
  // control, so the group kill reaches it.
  EXPECT_TRUE(ended(dir.path("pid")));
}

TEST(ProcessRunner, SignalsOnceTheConditionHolds) {
  scratch_dir dir;
  const std::string ready = dir.path("ready");
  process_options options =
      shell("trap 'echo stopped; exit 7' INT; touch " + ready + "; while :; do sleep 0.01; done");
  options.signal = SIGINT;
  // The script creates the file after setting its trap; an earlier SIGINT would end the shell
  // before it could print. Its sleeps are short because a shell runs a trap only after the current
  // command returns.
  options.signal_when = [&](pid_t) { return std::filesystem::exists(ready); };
  process_result r = run_process(options);
  EXPECT_TRUE(r.signal_sent);
  EXPECT_EQ(r.out, "stopped\n");
  EXPECT_EQ(r.status, 7);
}

TEST(ProcessRunner, AWatchThatAnswersEndsTheChildEvenIfItIgnoresSigterm) {
  scratch_dir dir;
  process_options options =
      shell("trap '' TERM; touch " + dir.path("up") + "; while :; do sleep 0.01; done");
  // With both streams in files there is nothing to poll, so this exercises the checks in the
  // runner's wait loop.
  options.out = options.err = stream_to::file;
  options.out_file = dir.path("out");
  options.err_file = dir.path("err");
  options.stop_grace_seconds = 1;
  options.stop_when = [&](double) {
    return std::filesystem::exists(dir.path("up")) ? std::string("quiet") : std::string();
  };
  process_result r = run_process(options);
  EXPECT_EQ(r.stopped_because, "quiet");
  // The SIGKILL comes from the one second grace period, not the time limit, so this stays false.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.killed_by, SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(dir.path("out")));
}

TEST(ProcessRunner, OnATerminalTheChildSeesOne) {
  SKIP_WITHOUT_TERMINAL();
  process_options options =
      shell("test -t 1 && printf 'a terminal\\n'; test -t 2 || printf 'a pipe' >&2");
  // Only stdout moves to the terminal; stderr keeps its pipe, so the script's second test fails
  // and prints its text there.
  options.out = stream_to::terminal;
  process_result r = run_process(options);
  EXPECT_EQ(r.terminal, "a terminal\n");  // raw: no "\r" added
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "a pipe");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
