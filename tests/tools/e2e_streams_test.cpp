// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' standard streams: closed ones must not be taken over by the
// cable (the tool's messages would reach the cartridge as register writes),
// a failed write to stdout is a failure, and a reader that went away makes a
// write fail instead of killing the tool.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

const std::vector<uint8_t> scratch = pattern(0x10, 5);

struct stream_case {
  const char *name;
  const char *tool;
  strings args;
  strings sim;
  std::string shell;  // runs the tool as "$0" "$@"
  int status;
  std::string out;
  std::string err;
  strings log;
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

const strings GAME_WITH_SCRATCH = {"--mode", "game", "--load", ".cartsim-scratch@1f800000"};
const strings DUMP_LOG = {"wake", "mode 02", "wake", "read 1f800000+16 ok", "mode 02"};
const strings GAME_WITH_ONE_BAD_READ = {
    "--mode", "game", "--load", ".cartsim-scratch@1f800000", "--faults", "checksum=0"};
const strings DUMP_LOG_WITH_ONE_BAD_READ = {
    "wake", "mode 02", "wake", "read 1f800000+16 bad checksum", "read 1f800000+16 ok", "mode 02"};
const char *const DUMP_ECHO = "1f800000 to 1f80000f > [out.bin], Using LPT1.\n";

const stream_case stream_cases[] = {
    // Closed streams: the cable must not take their numbers.
    {"DumpramWithStderrClosed",
     "dumpram",
     {"out.bin", "1f800000", "10"},
     GAME_WITH_SCRATCH,
     "exec \"$0\" \"$@\" 2>&-",
     0,
     DUMP_ECHO,
     "",
     DUMP_LOG},
    // The count of failed tries goes to stdout during the transfer.
    {"DumpramWithStdoutAndStderrClosed",
     "dumpram",
     {"out.bin", "1f800000", "10"},
     GAME_WITH_ONE_BAD_READ,
     "exec \"$0\" \"$@\" >&- 2>&-",
     0,
     "",
     "",
     DUMP_LOG_WITH_ONE_BAD_READ},
    // A failed write to stdout is a failure.
    {"CartverToAFullDisk",
     "cartver",
     {},
     {"--version-record", "01020304:abcd"},
     "exec \"$0\" \"$@\" >/dev/full",
     1,
     "",
     "Write error.\n",
     {"wake", "version", "mode 48"}},
    {"DumpramEchoToAFullDisk",
     "dumpram",
     {"out.bin", "1f800000", "10"},
     GAME_WITH_SCRATCH,
     "exec \"$0\" \"$@\" >/dev/full",
     1,
     "",
     "Done.\nWrite error.\n",
     DUMP_LOG},
    // stdout is a pipe whose reader has gone (`| head -1` after the echo
    // line): the echo and the count of failed tries fail with EPIPE instead
    // of killing the tool mid-job, and the dump completes.
    {"DumpramToAPipeWithoutReader",
     "dumpram",
     {"out.bin", "1f800000", "10"},
     GAME_WITH_ONE_BAD_READ,
     "mkfifo gone && { (exec 3<gone) & exec 4>gone; } && wait && exec \"$0\" \"$@\" >&4 4>&-",
     1,
     "",
     "Done.\nWrite error.\n",
     DUMP_LOG_WITH_ONE_BAD_READ},
};

class Streams : public ToolE2E, public ::testing::WithParamInterface<stream_case> {};

TEST_P(Streams, WhatTheUserAndTheCartridgeSee) {
  const stream_case &c = GetParam();
  put(".cartsim-scratch", scratch);
  process_options extra;
  extra.tool_shell = c.shell;
  tool_outcome o = run(c.tool, c.args, c.sim, extra);
  EXPECT_EQ(o.result.status, c.status);
  EXPECT_EQ(o.result.out, c.out);
  EXPECT_EQ(o.result.err, c.err);
  EXPECT_EQ(o.log, c.log);
  EXPECT_EQ(o.disconnect, "disconnect data=00");
  if (c.args.size() == 3 && c.args[0] == "out.bin") {
    EXPECT_EQ(get("out.bin"), scratch);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Streams, ::testing::ValuesIn(stream_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
