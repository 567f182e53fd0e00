// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line as a user at a terminal sees it: drawn on stderr while
// a transfer runs, gone before any other message and at the end, and never
// on stdout or in a pipe, where the output stays byte for byte as before.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <regex>

#include "data_pattern.h"
#include "psx_exe.h"
#include "skip_without_terminal.h"
#include "tool_session.h"
#include "work_dir.h"

namespace {

session_result run_tool(const served_cartridge &cartridge, const work_dir &dir,
                        const std::string &tool, std::vector<std::string> args, stream_to out,
                        stream_to err,
                        const std::function<void(session_options &)> &adjust = nullptr) {
  session_options options;
  options.argv = {cartridge.program(tool)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir.path();
  options.port = cartridge.port();
  options.env = cartridge.environment();
  options.out = out;
  options.err = err;
  if (adjust) adjust(options);
  return run_session(options);
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines) text += "  [" + l + "]\n";
  return text;
}

// Every drawn line is either the transfer's counts or a wait's elapsed time.
void expect_well_formed(const terminal_reading &reading, std::optional<uint64_t> total) {
  const std::regex transfer(!total ? std::string(R"(\d+ bytes(, \d+\.\d KiB/s)?)")
                                   : R"(\d+ of )" + std::to_string(*total) +
                                         R"( bytes, \d+%(, \d+\.\d KiB/s(, \d+:\d\d left)?)?)");
  const std::regex wait(R"((Flashing|Copying the ROM): \d+:\d\d)");
  for (const auto &d : reading.drawn)
    EXPECT_TRUE(std::regex_match(d, transfer) || std::regex_match(d, wait))
        << "drawn: [" << d << "]";
}

struct terminal_case {
  const char *name;
  const char *tool;
  std::vector<std::string> args;
  std::vector<std::string> sim_options;
  std::optional<uint64_t> total;  // the total the line shows (nullopt: none)
  std::string text;               // stdout and stderr as the terminal shows them, line by line
  int status;
};

void PrintTo(const terminal_case &c, std::ostream *os) { *os << c.name; }

class ProgressOnTerminal : public ::testing::TestWithParam<terminal_case> {};

// stdout and stderr both on the terminal, as in an interactive shell: the
// line shows, and the messages of both streams (the counts of failed tries
// on stdout among them) each come on a clean line.
TEST_P(ProgressOnTerminal, IsClearedBeforeEveryMessageAndAtTheEnd) {
  SKIP_WITHOUT_TERMINAL();
  const terminal_case &c = GetParam();
  work_dir dir;
  dir.put("memory.bin", pattern(0x500, 1));
  dir.put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x300, 2)));
  served_cartridge cartridge(c.sim_options);
  ASSERT_TRUE(cartridge.ready());

  session_result r =
      run_tool(cartridge, dir, c.tool, c.args, stream_to::terminal, stream_to::terminal);
  ASSERT_FALSE(r.timed_out);
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, c.text);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(reading.problems.empty()) << joined(reading.problems);
  ASSERT_FALSE(reading.drawn.empty());
  const std::string first = !c.total        ? "0 bytes"
                            : *c.total == 0 ? "0 of 0 bytes, 100%"
                                            : "0 of " + std::to_string(*c.total) + " bytes, 0%";
  EXPECT_EQ(reading.drawn.front(), first);
  expect_well_formed(reading, c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ProgressOnTerminal,
    ::testing::Values(
        // Block 2 disagrees twice: "2" on stdout between two drawings.
        terminal_case{"dumpram",
                      "dumpram",
                      {"out.bin", "80010000", "2000"},
                      {"--faults", "checksum=2:3"},
                      0x2000,
                      "80010000 to 80011fff > [out.bin], Using LPT1.\n2\nDone.\n",
                      0},
        // Block 1 disagrees ten times: the failure messages after the line.
        terminal_case{"dumpram_gives_up",
                      "dumpram",
                      {"out.bin", "80010000", "2000"},
                      {"--faults", "checksum=1:2:3:4:5:6:7:8:9:10"},
                      0x2000,
                      "80010000 to 80011fff > [out.bin], Using LPT1.\n10\nToo many checksum "
                      "errors!\nFailed.\n",
                      1},
        terminal_case{"upload", "upload", {"memory.bin", "80010000"}, {}, 0x500, "Done.\n", 0},
        // A file whose size is not known beforehand: bytes without a total.
        terminal_case{"upload_from_a_device",
                      "upload",
                      {"-p1", "/dev/zero", "80010000"},
                      {"--faults", "hangup=3000"},
                      std::nullopt,
                      "Failed.\n",
                      1},
        // A dump of nothing shows that there is nothing to wait for.
        terminal_case{"dumpram_of_nothing",
                      "dumpram",
                      {"out.bin", "80010000", "0"},
                      {},
                      0,
                      "80010000 to 8000ffff > [out.bin], Using LPT1.\nDone.\n",
                      0},
        terminal_case{
            "runexe", "runexe", {"prog.exe"}, {}, 0x300, "text=80010000\npc=80010000\nDone.\n", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The same dump with each stream on a pipe in turn: a pipe gets exactly
// what it got before the progress line existed, and the line goes only to
// stderr, only when stderr is the terminal.
TEST(ProgressOnPipes, NothingIsAddedToAPipe) {
  const std::string echo = "80010000 to 80011fff > [out.bin], Using LPT1.\n2\n";
  const std::vector<std::string> args = {"out.bin", "80010000", "2000"};
  const std::vector<std::string> faults = {"--faults", "checksum=2:3"};
  work_dir dir;
  {
    served_cartridge cartridge(faults);
    ASSERT_TRUE(cartridge.ready());
    session_result r = run_tool(cartridge, dir, "dumpram", args, stream_to::pipe, stream_to::pipe);
    EXPECT_EQ(r.out, echo);
    EXPECT_EQ(r.err, "Done.\n");
    EXPECT_EQ(r.status, 0);
  }
  SKIP_WITHOUT_TERMINAL();  // the pipes above are checked all the same
  {
    served_cartridge cartridge(faults);
    ASSERT_TRUE(cartridge.ready());
    session_result r =
        run_tool(cartridge, dir, "dumpram", args, stream_to::terminal, stream_to::pipe);
    EXPECT_EQ(r.terminal, echo);  // stdout on the terminal: no line there either
    EXPECT_EQ(r.err, "Done.\n");
  }
  {
    served_cartridge cartridge(faults);
    ASSERT_TRUE(cartridge.ready());
    session_result r =
        run_tool(cartridge, dir, "dumpram", args, stream_to::pipe, stream_to::terminal);
    EXPECT_EQ(r.out, echo);
    terminal_reading reading = read_terminal(r.terminal);
    EXPECT_EQ(reading.text, "Done.\n");
    EXPECT_FALSE(reading.drawn.empty());
    EXPECT_TRUE(reading.problems.empty()) << joined(reading.problems);
  }
}

// flashrom stages 512 KiB whatever the image's size, then waits for 'U'
// without a limit: the transfer line, then the wait's own line, each gone
// before the next message.
TEST(ProgressOnTerminalLongWait, FlashromShowsTheStagingAndTheFlashing) {
  SKIP_WITHOUT_TERMINAL();
  work_dir dir;
  dir.put("image.bin", pattern(1000, 3));
  served_cartridge cartridge({}, cartridge_at::in_process);  // the whole staging area
  ASSERT_TRUE(cartridge.ready());
  session_result r =
      run_tool(cartridge, dir, "flashrom", {"image.bin"}, stream_to::terminal, stream_to::terminal);
  ASSERT_FALSE(r.timed_out);
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, "Sending...\nFlashing...\nDone.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(reading.problems.empty()) << joined(reading.problems);
  ASSERT_FALSE(reading.drawn.empty());
  EXPECT_EQ(reading.drawn.front(), "0 of 524288 bytes, 0%");
  EXPECT_TRUE(std::regex_match(reading.drawn.back(), std::regex(R"(Flashing: \d+:\d\d)")))
      << reading.drawn.back();
  expect_well_formed(reading, 524288);
}

// The line fits the terminal: never wider than its width less one column
// (so the terminal never wraps it), shortened as it must be, and not drawn at
// all where the terminal is too narrow; a terminal that tells no width is
// COLUMNS wide, else 80, as other tools take it. The wait's line too.
struct width_case {
  const char *name;
  const char *tool;
  std::vector<std::string> args;
  bool in_process;
  unsigned short columns;
  const char *columns_variable;  // COLUMNS, or nullptr
  size_t widest;                 // the longest line allowed; 0: no line at all
  std::string text;
};

void PrintTo(const width_case &c, std::ostream *os) { *os << c.name; }

const std::string DUMP_TEXT = "80010000 to 80011fff > [out.bin], Using LPT1.\nDone.\n";

const width_case width_cases[] = {
    {"Narrow", "dumpram", {"out.bin", "80010000", "2000"}, false, 30, nullptr, 29, DUMP_TEXT},
    {"TooNarrow", "dumpram", {"out.bin", "80010000", "2000"}, false, 9, nullptr, 0, DUMP_TEXT},
    {"WidthUnknown", "dumpram", {"out.bin", "80010000", "2000"}, false, 0, nullptr, 79, DUMP_TEXT},
    {"WidthFromColumns", "dumpram", {"out.bin", "80010000", "2000"}, false, 0, "40", 39, DUMP_TEXT},
    {"WidthUnknownColumnsNoNumber",
     "dumpram",
     {"out.bin", "80010000", "2000"},
     false,
     0,
     "wide",
     79,
     DUMP_TEXT},
    {"WidthFromColumnsTooNarrow",
     "dumpram",
     {"out.bin", "80010000", "2000"},
     false,
     0,
     "9",
     0,
     DUMP_TEXT},
    // "Flashing: 0:00" does not fit in 11 columns: only the transfer shows.
    {"NarrowFlash",
     "flashrom",
     {"image.bin"},
     true,
     12,
     nullptr,
     11,
     "Sending...\nFlashing...\nDone.\n"},
};

class ProgressWidth : public ::testing::TestWithParam<width_case> {};

TEST_P(ProgressWidth, FitsTheTerminal) {
  SKIP_WITHOUT_TERMINAL();
  const width_case &c = GetParam();
  work_dir dir;
  dir.put("image.bin", pattern(1000, 3));
  served_cartridge cartridge({}, c.in_process ? cartridge_at::in_process : cartridge_at::cable);
  ASSERT_TRUE(cartridge.ready());
  session_result r = run_tool(cartridge, dir, c.tool, c.args, stream_to::terminal,
                              stream_to::terminal, [&](session_options &options) {
                                if (c.columns_variable) options.env["COLUMNS"] = c.columns_variable;
                                options.terminal_columns = c.columns;
                              });
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, c.text);
  EXPECT_TRUE(reading.problems.empty()) << joined(reading.problems);
  if (c.widest == 0) {
    EXPECT_EQ(r.terminal, c.text) << "no line drawn or cleared";
    return;
  }
  ASSERT_FALSE(reading.drawn.empty());
  for (const auto &d : reading.drawn) EXPECT_LE(d.size(), c.widest) << "drawn: [" << d << "]";
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressWidth, ::testing::ValuesIn(width_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A window made narrower during the transfer (SIGWINCH): the line is drawn
// again in the new width.
TEST(ProgressWidthResized, TheLineFollowsTheWindow) {
  SKIP_WITHOUT_TERMINAL();
  work_dir dir;
  served_cartridge cartridge;
  ASSERT_TRUE(cartridge.ready());
  session_result r =
      run_tool(cartridge, dir, "dumpram", {"out.bin", "80010000", "4000"}, stream_to::terminal,
               stream_to::terminal, [&](session_options &options) {
                 options.cartridge = &cartridge;
                 options.signal_after = "read 80010400";
                 options.signal = SIGWINCH;
                 options.terminal_columns_at_signal = 20;
               });
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 0);
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, "80010000 to 80013fff > [out.bin], Using LPT1.\nDone.\n");
  EXPECT_TRUE(reading.problems.empty()) << joined(reading.problems);
  ASSERT_FALSE(reading.drawn.empty());
  EXPECT_EQ(reading.drawn.front(), "0 of 16384 bytes, 0%");
  EXPECT_LE(reading.drawn.back().size(), 19u) << reading.drawn.back();
}

}  // namespace
