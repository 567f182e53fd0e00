// SPDX-License-Identifier: GPL-2.0-or-later
// upload against the emulated cartridge: a file into PSX memory.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

// Runs upload on small files and compares its exit status, both output streams, the cartridge's
// log and, where data arrived, the emulated memory. A good run logs a wake-up, the mode query, a
// second wake-up, the block writes and a closing mode query. The file is opened between the mode
// query and the second wake-up, so an earlier refusal leaves a log of two lines, while a later
// failure still gets the closing query unless the link is down. The 600 bytes of test data split
// into blocks of 256, 256 and 88.
const std::vector<uint8_t> data600 = pattern(600, 3);
const strings game = {"--mode", "game"};

class Upload : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put("data.bin", data600);
  }
};

// Addresses rise by 0x100 a block, and the last block carries just the 88 bytes left, without
// padding.
const strings three_blocks = {
    "write 80010000+256 checksum ok",
    "write 80010100+256 checksum ok",
    "write 80010200+88 checksum ok",
};

// Strings the parts together in order; tests use it to put bad tries or mode queries around the
// shared block list.
strings joined(std::initializer_list<strings> parts) {
  strings all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(Upload, WritesTheFileInBlocksAtRisingAddresses) {
  tool_outcome o = run("upload", {"data.bin", "80010000"}, game);
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 02", "wake"}, three_blocks, {"mode 02"}}));
  EXPECT_EQ(ram(0x80010000, 600), data600);
  EXPECT_EQ(o.disconnect, "disconnect data=00");  // the port is left idle
}

TEST_F(Upload, EveryModeButNoGameLetsItGoOn) {
  for (const char *mode : {"reflash", "00", "ff"}) {
    tool_outcome o = run("upload", {"data.bin", "80010000"}, {"--mode", mode});
    EXPECT_EQ(o.result.status, 0) << mode;
    EXPECT_EQ(o.result.err, "Done.\n") << mode;
    // Seven lines are the wake-up, mode query and second wake-up, three writes, and the closing
    // query.
    EXPECT_EQ(o.log.size(), 7u) << mode;
  }
  // The missing file brings no message of its own, which shows that the mode is judged before the
  // file is opened.
  tool_outcome refused = run("upload", {"missing.bin", "80010000"}, {"--mode", "nogame"});
  EXPECT_EQ(refused.result.status, 1);
  EXPECT_EQ(refused.result.out, "");
  EXPECT_EQ(refused.result.err, "PSX must be in game.\nFailed.\n");
  EXPECT_EQ(refused.log, (strings{"wake", "mode 01"}));
}

// Frames 0 and 1 are both tries of the first block; frame 2 gets it through. The count goes to
// stdout and the exit status stays 0.
TEST_F(Upload, FailedTriesAreCountedOnStdout) {
  tool_outcome o =
      run("upload", {"data.bin", "80010000"}, {"--mode", "game", "--faults", "checksum=0:1"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "2\n");
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 02", "wake", "write 80010000+256 bad checksum",
                            "write 80010000+256 bad checksum"},
                           three_blocks,
                           {"mode 02"}}));
  EXPECT_EQ(ram(0x80010000, 600), data600);
}

TEST_F(Upload, TenMismatchesGiveUpWithTheClosingModeQuery) {
  tool_outcome o = run("upload", {"data.bin", "80010000"},
                       {"--mode", "game", "--faults", "checksum=1:2:3:4:5:6:7:8:9:10"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "10\n");
  EXPECT_EQ(o.result.err, "Too many checksum errors!\nFailed.\n");
  strings expected = {"wake", "mode 02", "wake", "write 80010000+256 checksum ok"};
  expected.insert(expected.end(), 10, "write 80010100+256 bad checksum");
  expected.push_back("mode 02");
  EXPECT_EQ(o.log, expected);
}

TEST_F(Upload, ALinkFailureAfterMismatchesEndsAtOnce) {
  // 4 byte exchanges for the mode query, 276 per block of 256; the third try
  // of the first block breaks off in its data.
  tool_outcome o = run(
      "upload", {"data.bin", "80010000"},
      {"--mode", "game", "--faults", "checksum=0:1,hangup=" + std::to_string(4 + 2 * 276 + 50)});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Failed.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 02", "wake", "write 80010000+256 bad checksum",
                            "write 80010000+256 bad checksum", "hangup"}));
}

TEST_F(Upload, FileProblems) {
  put("empty.bin", std::string());
  std::filesystem::create_directory(path("folder"));
  // An empty file is a success with no writes. A missing file fails before the second wake-up, so
  // its log stops at the mode; a directory opens and fails at its first read, after that wake-up,
  // and so gets the closing query.
  const struct {
    const char *file;
    int status;
    const char *err;
    strings log;
  } cases[] = {
      {"empty.bin", 0, "Done.\n", {"wake", "mode 02", "wake", "mode 02"}},
      {"missing.bin", 1, "Cannot open file [missing.bin].\nFailed.\n", {"wake", "mode 02"}},
      {"folder", 1, "Read error.\nFailed.\n", {"wake", "mode 02", "wake", "mode 02"}},
  };
  for (const auto &c : cases) {
    tool_outcome o = run("upload", {c.file, "80010000"}, game);
    EXPECT_EQ(o.result.status, c.status) << c.file;
    EXPECT_EQ(o.result.out, "") << c.file;
    EXPECT_EQ(o.result.err, c.err) << c.file;
    EXPECT_EQ(o.log, c.log) << c.file;
  }
}

// The mode query takes four byte exchanges, so a hang-up after three cuts off its answer and one
// after four lets the mode through.
TEST_F(Upload, LinkFailuresBeforeTheFirstBlock) {
  const struct {
    const char *fault;
    strings log;
  } cases[] = {
      {"hangup=3", {"wake", "hangup"}},             // the mode byte never comes
      {"hangup=4", {"wake", "mode 02", "hangup"}},  // the second wake-up fails
  };
  for (const auto &c : cases) {
    tool_outcome o =
        run("upload", {"data.bin", "80010000"}, {"--mode", "game", "--faults", c.fault});
    EXPECT_EQ(o.result.status, 1) << c.fault;
    EXPECT_EQ(o.result.out, "") << c.fault;
    EXPECT_EQ(o.result.err, "Failed.\n") << c.fault;
    EXPECT_EQ(o.log, c.log) << c.fault;
  }
}

// 0xffffff00 + 256 is 2^32, which wraps to 0 in 32 bits. The remaining 300 - 256 = 44 bytes must
// land at address 0 and not be refused.
TEST_F(Upload, TheAddressWrapsAtTheTopOfTheRange) {
  const std::vector<uint8_t> wrap = pattern(300, 9);
  put("wrap.bin", wrap);
  tool_outcome o = run("upload", {"wrap.bin", "ffffff00"}, game);
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.log, (strings{"wake", "mode 02", "wake", "write ffffff00+256 checksum ok",
                            "write 00000000+44 checksum ok", "mode 02"}));
  // Memory is compared for the wrapped part; the log line vouches for the block before it.
  std::vector<uint8_t> tail(wrap.begin() + 256, wrap.end());
  EXPECT_EQ(ram(0x00000000, 44), tail);
}

}  // namespace
