// SPDX-License-Identifier: GPL-2.0-or-later
// runexe against the emulated cartridge: the body of a PS-X EXE to its text
// address, then the jump to its initial program counter.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

// Runs runexe on generated PS-X EXE files and compares its exit status, both output streams and
// the cartridge's log with fixed text. A good run logs a wake-up, the mode query, a second
// wake-up, the block writes and the jump, with no mode query after it. A failure past the second
// wake-up closes with another mode query if the link still works, and no failed run logs a jump.
// The body is 1000 bytes, so it goes out as three full blocks and one of 232.
const std::vector<uint8_t> body = pattern(3 * 256 + 232, 7);

class Runexe : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    // The program counter comes first, then the text address. They differ by 0x10, so a mix-up of
    // the two would show in the output, the write addresses and the jump.
    put("game.exe", psx_exe(0x80010010, 0x80010000, body));
  }
};

const strings four_blocks_sent = {
    "write 80010000+256 checksum ok",
    "write 80010100+256 checksum ok",
    "write 80010200+256 checksum ok",
    "write 80010300+232 checksum ok",
};

// Flattens the parts into one log in the order given, so that a test can put its own lines around
// the shared block list.
strings joined(std::initializer_list<strings> parts) {
  strings all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(Runexe, SendsTheBodyInBlocksAndStartsIt) {
  tool_outcome o = run("runexe", {"game.exe"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 48", "wake"}, four_blocks_sent, {"exec 80010010"}}));
  EXPECT_EQ(ram(0x80010000, body.size()), body);
  EXPECT_EQ(o.disconnect, "disconnect data=00");  // the port is left idle
}

TEST_F(Runexe, ChecksumMismatchesAreRepeatedAndCountedInTheWarning) {
  // Block frames are numbered from 0 over the connection.
  tool_outcome twice = run("runexe", {"game.exe"}, {"--faults", "checksum=0:1"});
  EXPECT_EQ(twice.result.status, 0);
  EXPECT_EQ(twice.result.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(twice.result.err, "WARNNING:# of checksum err: 2\n");
  EXPECT_EQ(twice.log, joined({{"wake", "mode 48", "wake", "write 80010000+256 bad checksum",
                                "write 80010000+256 bad checksum"},
                               four_blocks_sent,
                               {"exec 80010010"}}));

  // Each repeat takes a new frame number, so these faults hit three different blocks: frame 0
  // fails and 1 repeats block one, 2 fails and 3 repeats block two, 4 fails and 5 repeats block
  // three, and 6 is block four. The warning therefore adds up the mismatches over the whole job.
  tool_outcome spread = run("runexe", {"game.exe"}, {"--faults", "checksum=0:2:4"});
  EXPECT_EQ(spread.result.status, 0);
  EXPECT_EQ(spread.result.err, "WARNNING:# of checksum err: 3\n");
  EXPECT_EQ(spread.log.back(), "exec 80010010");
  EXPECT_EQ(ram(0x80010000, body.size()), body);
}

TEST_F(Runexe, RefusedFilesGetTheClosingModeQueryAndNothingStarts) {
  // Long enough for a full header, so the wrong first letters are the reason for the refusal.
  put("other.exe", std::string("XS-X EXE") + std::string(0x800, '\0'));
  put("tiny.exe", std::string("PS-"));
  std::string short_header = "PS-X";
  // 27 bytes, one fewer than the smallest file that AnEmptyBodyStartsTheProgramWithoutWrites shows
  // to be accepted.
  short_header.resize(0x1B, '\0');  // ends before the text address is complete
  put("short.exe", short_header);
  std::filesystem::create_directory(path("folder.exe"));
  // missing.exe is never created. folder.exe can be opened but not read, so it gets the read error
  // and not the open error.
  const struct {
    const char *file;
    std::string err;
  } cases[] = {
      {"other.exe", "File other.exe cannot be a PS-X EXE.\n"},
      {"tiny.exe", "File tiny.exe cannot be a PS-X EXE.\n"},
      {"short.exe", "File short.exe cannot be a PS-X EXE.\n"},
      {"missing.exe", "Cannot open file [missing.exe].\n"},
      {"folder.exe", "Read error.\n"},
  };
  for (const auto &c : cases) {
    tool_outcome o = run("runexe", {c.file});
    EXPECT_EQ(o.result.status, 1) << c.file;
    EXPECT_EQ(o.result.out, "") << c.file;
    EXPECT_EQ(o.result.err, c.err) << c.file;
    // Even the missing file comes after the second wake-up, so the file is opened with the
    // cartridge already awake and the closing query is due in all five cases.
    EXPECT_EQ(o.log, (strings{"wake", "mode 48", "wake", "mode 48"})) << c.file;
  }
}

TEST_F(Runexe, AnEmptyBodyStartsTheProgramWithoutWrites) {
  put("header.exe", psx_exe(0x80020000, 0x80030000, {}));
  std::vector<uint8_t> minimal = psx_exe(0x80040000, 0x80050000, {});
  // Cuts the file to 28 bytes, far short of the usual 0x800-byte header. The tool must take it as
  // a program without a body and not as a damaged file.
  minimal.resize(0x1C);  // both addresses, nothing more
  put("minimal.exe", minimal);
  const struct {
    const char *file;
    const char *out;
    const char *exec;
  } cases[] = {
      {"header.exe", "text=80030000\npc=80020000\n", "exec 80020000"},
      {"minimal.exe", "text=80050000\npc=80040000\n", "exec 80040000"},
  };
  for (const auto &c : cases) {
    tool_outcome o = run("runexe", {c.file});
    EXPECT_EQ(o.result.status, 0) << c.file;
    EXPECT_EQ(o.result.out, c.out) << c.file;
    EXPECT_EQ(o.result.err, "Done.\n") << c.file;
    EXPECT_EQ(o.log, (strings{"wake", "mode 48", "wake", c.exec})) << c.file;
  }
}

// The file named does not exist, yet the message is about the mode alone: the mode is checked
// before the file is touched.
TEST_F(Runexe, WithoutTheReflashToolTheFileIsNotOpened) {
  for (const char *mode : {"game", "nogame", "00"}) {
    tool_outcome o = run("runexe", {"missing.exe"}, {"--mode", mode});
    EXPECT_EQ(o.result.status, 1) << mode;
    EXPECT_EQ(o.result.out, "") << mode;
    EXPECT_EQ(o.result.err, "You should run QNL3 reflash tool on PSX side.\n") << mode;
    EXPECT_EQ(o.log.size(), 2u) << mode;  // wake, and the mode given
  }
}

TEST_F(Runexe, ALinkFailureStopsTheLoadAndNothingStarts) {
  // Byte exchanges: 4 for the mode query, then 3 + 8 + 256 + 8 + 1 per block.
  tool_outcome o =
      run("runexe", {"game.exe"}, {"--faults", "hangup=" + std::to_string(4 + 276 + 100)});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(o.result.err, "Broken PIPE.\n");
  EXPECT_EQ(o.log,
            (strings{"wake", "mode 48", "wake", "write 80010000+256 checksum ok", "hangup"}));
}

TEST_F(Runexe, AFailedExecuteCommandIsReported) {
  // Without a body the execute command comes straight after the second wake-up, which makes its
  // place in the exchange count easy to tell. The link drops after 'G', before the address, so no
  // jump is logged.
  put("header.exe", psx_exe(0x80020000, 0x80030000, {}));
  // The mode query takes 4 byte exchanges, the execute command's 'G' the 5th.
  tool_outcome o = run("runexe", {"header.exe"}, {"--faults", "hangup=5"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "text=80030000\npc=80020000\n");
  EXPECT_EQ(o.result.err, "Broken PIPE.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 48", "wake", "hangup"}));
}

// With a share of 1 every block frame fails. The first block is tried 100 times, then the job is
// given up; the link still works, so the closing mode query is sent.
TEST_F(Runexe, ABlockThatNeverGetsThroughEndsTheJob) {
  tool_outcome o = run("runexe", {"game.exe"}, {"--faults", "checksum-share=1"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(o.result.err, "Too many checksum errors!\n");
  strings expected = {"wake", "mode 48", "wake"};
  expected.insert(expected.end(), 100, "write 80010000+256 bad checksum");
  expected.push_back("mode 48");
  EXPECT_EQ(o.log, expected);
}

}  // namespace
