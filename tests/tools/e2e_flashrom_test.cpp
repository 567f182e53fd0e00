// SPDX-License-Identifier: GPL-2.0-or-later
// flashrom against the emulated cartridge: the image staged in PSX RAM with
// 0xFF padding, then 'U'.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

constexpr size_t ROM_SIZE = 0x80000;
// 1000 bytes: three full blocks and 232 bytes of a fourth, which gets 24 bytes of 0xFF. Pure fill
// blocks therefore start at block 4, address 80040400.
const std::vector<uint8_t> image = pattern(3 * 256 + 232, 13);

// The log of staging blocks first..last (block numbers 0..2047).
strings staged(int first = 0, int last = 2047) {
  // Both ends are included. Block b lies at 80040000 + 256 * b, so block 2047 is 800bff00, and the
  // defaults cover the whole staging area.
  strings lines;
  for (int b = first; b <= last; ++b)
    lines.push_back(line("write %08x+256 checksum ok", 0x80040000u + 256u * b));
  return lines;
}

// Keeps the given order, so an expected log can mix single lines with the long runs from staged().
strings joined(std::initializer_list<strings> parts) {
  strings all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The ROM contents expected after flashing these bytes. A full-size file stays as it is and an
// empty one becomes 512 KiB of 0xFF. resize would cut a longer input, so pass at most ROM_SIZE
// bytes.
std::vector<uint8_t> padded(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> result = bytes;
  result.resize(ROM_SIZE, 0xFF);
  return result;
}

class Flashrom : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put("image.bin", image);
  }
};

// The tools with the cartridge in their own process, for the runs that stage
// the whole ROM (2048 blocks, 15 s over the cable against 0.1 s here); the
// runs that end early show the same over the cable.
class FlashromInProcess : public Flashrom {
protected:
  void SetUp() override {
    Flashrom::SetUp();
    in_process = true;
  }
};

// Each size is a test of its own.
class FlashromImage : public FlashromInProcess, public ::testing::WithParamInterface<size_t> {};

// The number of block writes is 2048 whatever the file size, so a short file also replaces what
// the rest of the ROM held. Comparing the RAM as well as the ROM tells a staging fault from a
// programming fault.
TEST_P(FlashromImage, FillsTheStagingAreaAndProgramsTheRom) {
  const std::vector<uint8_t> file = pattern(GetParam(), 17);
  put("file.bin", file);
  tool_outcome o = run("flashrom", {"file.bin"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Sending...\nFlashing...\nDone.\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 48", "wake"}, staged(), {"flash ok", "mode 48"}}));
  EXPECT_EQ(o.disconnect, "disconnect data=00");  // the port is left idle
  EXPECT_EQ(rom(), padded(file));
  EXPECT_EQ(ram(0x80040000, ROM_SIZE), padded(file));
}

// Four blocks, the last one part file, part padding; exactly 512 KiB, with
// no fill block; an empty file, all fill blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, FlashromImage, ::testing::Values(3 * 256 + 232, ROM_SIZE, 0),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           // GoogleTest accepts letters, digits and underscores here; the names
                           // are bytes_1000, bytes_524288 and bytes_0.
                           return "bytes_" + std::to_string(info.param);
                         });

// Tries are counted from 0, resends included: 0 fails, 1 repeats block 0, 2 to 4 are blocks 1 to
// 3, 5 and 6 fail on block 4, and 7 succeeds. Two failures in a row on a block are tolerated; a
// third ends the run. Stdout stays empty, unlike in the dump tools, which print the number of
// failed tries.
TEST_F(FlashromInProcess, MismatchingBlocksAreSentAgain) {
  // Frame 0 is the first file block; frame 5 (after one resend) the first fill block.
  tool_outcome o = run("flashrom", {"image.bin"}, {"--faults", "checksum=0:5:6"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Sending...\nFlashing...\nDone.\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 48", "wake", "write 80040000+256 bad checksum"},
                           staged(0, 3),
                           {"write 80040400+256 bad checksum", "write 80040400+256 bad checksum"},
                           staged(4),
                           {"flash ok", "mode 48"}}));
  EXPECT_EQ(rom(), padded(image));
}

// Each failure with its code, and the ROM never programmed. The failures
// after the whole staging area run in process; the others over the cable.
struct failure_case {
  const char *name;
  strings options;
  // The "no reflash tool" case names a missing file, so its code -3 instead of -4 shows that the
  // mode is checked before the file is opened.
  const char *file;
  const char *err;
  strings log_start;    // the log begins with these lines
  const char *log_end;  // and ends with this one
  // True for the two 'U' cases, which need 2048 block writes first. The other cases stop at block
  // 10 or earlier.
  bool in_process;
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class FlashromFailure : public Flashrom, public ::testing::WithParamInterface<failure_case> {};

TEST_P(FlashromFailure, HasItsCodeAndProgramsNothing) {
  const failure_case &c = GetParam();
  in_process = c.in_process;
  std::filesystem::create_directory(path("folder"));
  tool_outcome o = run("flashrom", {c.file}, c.options);
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, c.err);
  ASSERT_GE(o.log.size(), c.log_start.size());
  EXPECT_EQ(strings(o.log.begin(), o.log.begin() + static_cast<long>(c.log_start.size())),
            c.log_start);
  EXPECT_EQ(o.log.back(), c.log_end);
  // The whole log is searched, since a "flash ok" in the middle would escape the checks of its
  // beginning and end.
  bool flashed = false;
  for (const auto &l : o.log) flashed = flashed || l == "flash ok";
  EXPECT_FALSE(flashed);
}

// 4 + 276 + 30 = 310 bytes pass the mode query and the failed first try and end within its resend.
// 4 + 10 * 276 + 30 = 2794 end in block 10, a fill block since the image covers blocks 0 to 3;
// hence -9 instead of -7. Three mismatches give -8 for both kinds of block. When 'U' fails, the
// code is the positive status from the cartridge, 5 or 7. A directory can be opened and fails when
// it is read, after Sending... has been shown.
INSTANTIATE_TEST_SUITE_P(
    Flashrom, FlashromFailure,
    ::testing::Values(
        failure_case{"mode query fails",
                     {"--faults", "hangup=3"},
                     "image.bin",
                     "Failed.(-2)\n",
                     {"wake"},
                     "hangup",
                     false},
        failure_case{"no reflash tool",
                     {"--mode", "game"},
                     "missing.bin",
                     "Run the QL3 reflash tool!\nFailed.(-3)\n",
                     {"wake", "mode 02"},
                     "mode 02",
                     false},
        failure_case{"cannot open",
                     {},
                     "missing.bin",
                     "Cannot open file [missing.bin].\nFailed.(-4)\n",
                     {"wake", "mode 48"},
                     "mode 48",
                     false},
        failure_case{"second wake-up fails",
                     {"--faults", "hangup=4"},
                     "image.bin",
                     "Failed.(-5)\n",
                     {"wake", "mode 48"},
                     "hangup",
                     false},
        failure_case{"a file block fails on the link",
                     {"--faults", "checksum=0,hangup=" + std::to_string(4 + 276 + 30)},
                     "image.bin",
                     "Sending...\nFailed.(-7)\n",
                     {"wake", "mode 48", "wake", "write 80040000+256 bad checksum"},
                     "hangup",
                     false},
        failure_case{"three mismatches on a file block",
                     {"--faults", "checksum=1:2:3"},
                     "image.bin",
                     "Sending...\nToo many checksum errors!\nFailed.(-8)\n",
                     {"wake", "mode 48", "wake", "write 80040000+256 checksum ok",
                      "write 80040100+256 bad checksum", "write 80040100+256 bad checksum",
                      "write 80040100+256 bad checksum", "mode 48"},
                     "mode 48",
                     false},
        failure_case{"three mismatches on a fill block",
                     {"--faults", "checksum=10:11:12"},
                     "image.bin",
                     "Sending...\nToo many checksum errors!\nFailed.(-8)\n",
                     {"wake", "mode 48", "wake", "write 80040000+256 checksum ok"},
                     "mode 48",
                     false},
        failure_case{"a fill block fails on the link",
                     {"--faults", "hangup=" + std::to_string(4 + 10 * 276 + 30)},
                     "image.bin",
                     "Sending...\nFailed.(-9)\n",
                     {"wake", "mode 48", "wake"},
                     "hangup",
                     false},
        failure_case{"'U' refused",
                     {"--faults", "refuse-U=05"},
                     "image.bin",
                     "Sending...\nFlashing...\nFailed.(5)\n",
                     {"wake", "mode 48", "wake"},
                     "mode 48",
                     true},
        failure_case{"'U' reports a bad status",
                     {"--faults", "flash-status=07"},
                     "image.bin",
                     "Sending...\nFlashing...\nFailed.(7)\n",
                     {"wake", "mode 48", "wake"},
                     "mode 48",
                     true},
        failure_case{"a directory",
                     {},
                     "folder",
                     "Sending...\nRead error.\nFailed.(-11)\n",
                     {"wake", "mode 48", "wake"},
                     "mode 48",
                     false}),
    [](const ::testing::TestParamInfo<failure_case> &info) { return test_name(info.param.name); });

// The stream has no size to check beforehand, so the excess is found after 2048 blocks have been
// staged. 'U' is then not sent, but the closing mode query still runs.
TEST_F(FlashromInProcess, AStreamLongerThan512KiBIsRefusedBeforeU) {
  tool_outcome o = run("flashrom", {"-p1", "/dev/zero"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err, "Sending...\nFile /dev/zero is larger than 512 KiB.\nFailed.(-10)\n");
  EXPECT_EQ(o.log, joined({{"wake", "mode 48", "wake"}, staged(), {"mode 48"}}));
}

// One byte over the limit. The size of a regular file is known before sending, so the run ends
// without a second wake-up or the Sending... line, with the same code -10 as the stream.
TEST_F(Flashrom, ARegularFileTooLargeSendsNoBlock) {
  put("big.bin", pattern(ROM_SIZE + 1, 19));
  tool_outcome o = run("flashrom", {"big.bin"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err, "File big.bin is larger than 512 KiB.\nFailed.(-10)\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 48"}));
}

}  // namespace
