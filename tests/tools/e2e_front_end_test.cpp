// SPDX-License-Identifier: GPL-2.0-or-later
// What every tool's front end shows: the usage texts, the port option, and
// a port that cannot be opened.
#include <string>

#include "tool_e2e.h"

namespace {

const std::string banner = std::string("Build:") + EXPECTED_BUILD_DATE + "\n";

std::string usage_of(const std::string &tool) {
  if (tool == "runexe")
    return banner +
           "runexe executes PS-X EXE.\n"
           "Usage: runexe [-p <LPT port>] <filename>\n"
           "You have to run QNL3 reflash tool on the PSX side.\n"
           "Do not override reflash tool that is placed at 801f0000.\n";
  if (tool == "upload")
    return banner +
           "upload uploads file via QNL3.\n"
           "Usage: upload [-p <LPT port>] <filename> <address>\n";
  if (tool == "flashrom")
    return banner +
           "flashrom flashes QNL3 ROM.\n"
           "Usage: flashrom [-p <LPT port>] <filename>\n\n"
           "You have to run QL3 reflash tool on the PSX side.\n";
  if (tool == "dumprom")
    return banner +
           "dumprom downloads QNL3 ROM.\n"
           "Usage: dumprom [-p <LPT port>] <filename>\n\n"
           "You have to run QL3 reflash tool on the PSX side.\n";
  return banner +
         "dumpram downloads PSX RAM via QNL3.\n"
         "Usage: dumpram [-p <LPT port>] <filename> <address> <size>\n\n"
         "Ex. To download scratch, using LPT2, then type\n"
         "\tdumpram -p2 scratch.bin 1f800000 400\n\n"
         "Ex. To download whole RAM, using LPT1, then type\n"
         "\tdumpram all.bin 80010000 1f0000\n\n"
         "With 3.2 ROM, you can download anywhere you want!\n"
         "\tdumpram 80000000.bin a0000000 10000\n"
         "\tdumpram 1f000000.bin 9f000000 60000\n";
}

const std::string no_socket = "unix:/nonexistent";
const std::string no_socket_reason =
    "LPT1: cannot connect to unix:/nonexistent: No such file or directory\n";

using FrontEnd = ToolE2E;

// Missing words: the usage text and status 1, and the port is never opened
// (an unopenable port would add its reason line).
TEST_F(FrontEnd, MissingArgumentsShowTheUsageText) {
  const struct {
    const char *tool;
    std::vector<std::string> args;
  } cases[] = {
      {"runexe", {}},
      {"upload", {}},
      {"flashrom", {}},
      {"dumpram", {}},
      {"dumprom", {}},
      {"upload", {"file.bin"}},
      {"upload", {"-p2", "file.bin"}},
      {"dumpram", {"file.bin", "80010000"}},
      {"runexe", {"-p"}},
      {"dumprom", {"-p", "2"}},
      {"flashrom", {"-x"}},
      // a first word that begins with '/' is an option word, a path included
      {"flashrom", {"/dev/zero"}},
      {"dumpram", {"/tmp/out.bin", "0", "10"}},
  };
  for (const auto &c : cases) {
    process_result r = run_alone(c.tool, c.args, no_socket);
    std::string shown = std::string(c.tool) + " with " + std::to_string(c.args.size()) + " words";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, usage_of(c.tool)) << shown;
  }
  EXPECT_TRUE(names().empty());
}

// The chosen port cannot be opened: its reason line, then the job's own
// failure, which comes at its first connection.
TEST_F(FrontEnd, AnUnopenablePortIsExplainedThenTheJobFails) {
  put("image.bin", std::string(16, 'x'));
  const struct {
    const char *tool;
    std::vector<std::string> args;
    const char *out;
    const char *err;
  } cases[] = {
      {"runexe", {"image.bin"}, "", "Connection refused.\n"},
      {"upload", {"image.bin", "80010000"}, "", "Failed.\n"},
      {"dumpram",
       {"out.bin", "0", "10"},
       "00000000 to 0000000f > [out.bin], Using LPT1.\n",
       "Failed.\n"},
      {"dumprom", {"out.bin"}, "", "Failed.(-1)\n"},
      {"flashrom", {"image.bin"}, "", "Failed.(-1)\n"},
      {"cartver", {}, "", "Connection refused.\n"},
  };
  for (const auto &c : cases) {
    process_result r = run_alone(c.tool, c.args, no_socket);
    EXPECT_EQ(r.status, 1) << c.tool;
    EXPECT_EQ(r.out, c.out) << c.tool;
    EXPECT_EQ(r.err, no_socket_reason + c.err) << c.tool;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"image.bin"});
}

// Port numbers outside 1..4 select no port: nothing reaches the cartridge
// on LPT1, and dumpram echoes the number as parsed.
TEST_F(FrontEnd, AnInvalidPortDigitSelectsNoPort) {
  const struct {
    const char *option;
    const char *number;
  } cases[] = {{"-p0", "0"}, {"-p5", "5"}, {"-pa", "49"}, {"/p9", "9"}};
  for (const auto &c : cases) {
    tool_outcome o = run("dumpram", {c.option, "out.bin", "80010000", "100"}, {"--mode", "game"});
    EXPECT_EQ(o.result.status, 1) << c.option;
    EXPECT_EQ(o.result.out,
              std::string("80010000 to 800100ff > [out.bin], Using LPT") + c.number + ".\n")
        << c.option;
    EXPECT_EQ(o.result.err, std::string("LPT") + c.number +
                                ": no such port; the ports are LPT1 to LPT4\nFailed.\n")
        << c.option;
    EXPECT_EQ(o.log, std::vector<std::string>{}) << c.option;
  }
  EXPECT_TRUE(names().empty());
}

// The spellings of the port option, with the cartridge on LPT2 only.
TEST_F(FrontEnd, PortOptionSelectsLpt2) {
  const std::vector<std::vector<std::string>> spellings = {
      {"-p2"}, {"/p2"}, {"-p", "2"}, {"-p", "23"}, {"-p2x"},
  };
  for (const auto &words : spellings) {
    tool_outcome o = run("cartver", words, {"--lpt", "2", "--version-record", "01020304:abcd"});
    EXPECT_EQ(o.result.status, 0) << words[0];
    EXPECT_EQ(o.result.out, "01020304 \"abcd\"\n") << words[0];
    EXPECT_EQ(o.result.err, "") << words[0];
  }
  // The digit word is consumed: the file name is the word after it.
  put("data.bin", pattern(16, 1));
  tool_outcome o =
      run("upload", {"-p", "2", "data.bin", "80010000"}, {"--lpt", "2", "--mode", "game"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(ram(0x80010000, 16), pattern(16, 1));
}

// Other option words are skipped: the port stays LPT1 and the next word is
// the file name.
TEST_F(FrontEnd, OtherOptionWordsAreSkipped) {
  for (const char *option : {"-P2", "-x", "/", "-"}) {
    tool_outcome o = run("dumpram", {option, "out.bin", "80010000", "10"}, {"--mode", "game"});
    EXPECT_EQ(o.result.status, 0) << option;
    EXPECT_EQ(o.result.out, "80010000 to 8001000f > [out.bin], Using LPT1.\n") << option;
    EXPECT_EQ(o.result.err, "Done.\n") << option;
    EXPECT_EQ(get("out.bin").size(), 16u) << option;
  }
}

TEST_F(FrontEnd, CartverWithPortOptionLastSelectsNoPort) {
  tool_outcome o = run("cartver", {"-p"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err,
            "LPT-48: no such port; the ports are LPT1 to LPT4\nConnection refused.\n");
  EXPECT_EQ(o.log, std::vector<std::string>{});
}

}  // namespace
