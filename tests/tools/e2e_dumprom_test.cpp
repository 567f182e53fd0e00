// SPDX-License-Identifier: GPL-2.0-or-later
// dumprom against the emulated cartridge: 'B', then the staging area read
// back into a file that appears only when it is complete.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

// 512 KiB, or 2048 blocks of 256 bytes. The staging area has the same size, from 80040000 up to
// but not including 800c0000.
constexpr size_t ROM_SIZE = 0x80000;
const std::vector<uint8_t> rom_image = pattern(ROM_SIZE, 11);
const std::vector<uint8_t> old_file = {'o', 'l', 'd', ' ', 'r', 'o', 'm'};

// The log of one pass over the staging area without failed tries. The end address is exclusive, so
// the last line is for 800bff00 and there are 0x80000 / 0x100 = 2048 lines.
strings all_reads() {
  strings reads;
  for (uint32_t a = 0x80040000; a < 0x800C0000; a += 256)
    reads.push_back(line("read %08x+256 ok", a));
  return reads;
}

class Dumprom : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put(".cartsim-rom", rom_image);
  }
  strings sim(std::initializer_list<std::string> more = {}) const {
    strings options = {"--rom", path(".cartsim-rom")};
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }
};

// The tools with the cartridge in their own process, for the runs that read
// the whole ROM (2048 blocks, 15 s over the cable against 0.1 s here); the
// runs that end early show the same over the cable.
class DumpromInProcess : public Dumprom {
protected:
  void SetUp() override {
    Dumprom::SetUp();
    in_process = true;
  }
};

// Four lines come before the reads: the mode query on a connection of its own, the second wake-up,
// and 'B', which copies the ROM into PSX RAM. The file is then read from that copy, and a closing
// mode query ends the second connection.
TEST_F(DumpromInProcess, SavesTheWholeRom) {
  tool_outcome o = run("dumprom", {"rom.bin"}, sim());
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Reading...\nDone.\n");
  strings expected = {"wake", "mode 48", "wake", "rom to ram ok"};
  strings reads = all_reads();
  expected.insert(expected.end(), reads.begin(), reads.end());
  expected.push_back("mode 48");
  EXPECT_EQ(o.log, expected);
  EXPECT_EQ(get("rom.bin"), rom_image);
  EXPECT_EQ(names(), strings{"rom.bin"});
  EXPECT_EQ(o.disconnect, "disconnect data=00");  // the port is left idle
}

// The first read is log entry 4, so try n is entry 4 + n. Tries 5 and 6 fail on block 5, at
// 80040000 + 5 * 0x100 = 80040500, and try 7 succeeds. The size adds up from 4 opening lines, 2048
// good reads, 2 failed ones and the closing mode query.
TEST_F(DumpromInProcess, FailedTriesAreCounted) {
  tool_outcome o = run("dumprom", {"rom.bin"}, sim({"--faults", "checksum=5:6"}));
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "2\n");
  EXPECT_EQ(o.result.err, "Reading...\nDone.\n");
  EXPECT_EQ(o.log[4 + 5], "read 80040500+256 bad checksum");
  EXPECT_EQ(o.log[4 + 7], "read 80040500+256 ok");
  EXPECT_EQ(o.log.size(), 4u + 2048 + 2 + 1);
  EXPECT_EQ(get("rom.bin"), rom_image);
}

// Each failure with its code; an existing file is never changed and no
// temporary file stays behind. One test per case, so they run side by side.
struct failure_case {
  // Goes through test_name into the name of the test, so two cases must not share it: GoogleTest
  // demands unique names within a suite.
  const char *name;
  strings options;
  // The file word given to the tool. It need not be keep.bin, which the test creates and checks in
  // each case.
  const char *path;
  const char *out;
  const char *err;
  strings log_start;    // the log begins with these lines
  const char *log_end;  // and ends with this one
  process_options extra;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// failure_case; without it a failing case would be shown as raw bytes.
void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

process_options file_size_limit(unsigned long bytes) {
  process_options limited;
  limited.file_size_limit = bytes;
  return limited;
}

class DumpromFailure : public Dumprom, public ::testing::WithParamInterface<failure_case> {};

// The beginning and the end of the log are compared and the middle is left open, so a case need
// not list the reads in between.
TEST_P(DumpromFailure, HasItsCodeAndLeavesTheFilesAlone) {
  const failure_case &c = GetParam();
  put("keep.bin", old_file);
  strings options = sim();
  options.insert(options.end(), c.options.begin(), c.options.end());
  tool_outcome o = run("dumprom", {c.path}, options, c.extra);
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, c.out);
  EXPECT_EQ(o.result.err, c.err);
  // ASSERT ends the test here, as the iterator range below would run past the end of a shorter
  // log. back() is valid after it too, since no case has an empty log_start.
  ASSERT_GE(o.log.size(), c.log_start.size());
  EXPECT_EQ(strings(o.log.begin(), o.log.begin() + static_cast<long>(c.log_start.size())),
            c.log_start);
  EXPECT_EQ(o.log.back(), c.log_end);
  EXPECT_EQ(get("keep.bin"), old_file);
  EXPECT_EQ(names(), strings{"keep.bin"});
}

// The codes follow the steps, from -2 for the mode query to -9 for writing. Hangup numbers count
// bytes: the mode query takes 4, so 3 breaks it and 4 stops the second wake-up, while 7 falls
// within 'B'. 8 + 3 * 276 + 20 = 856 passes 'B' and three block reads and ends in the fourth.
// Checksum faults 0 to 9 are ten tries of the first block. A limit of 4096 bytes has room for 16
// of the 2048 blocks.
INSTANTIATE_TEST_SUITE_P(
    Dumprom, DumpromFailure,
    ::testing::Values(failure_case{"mode query fails",
                                   {"--faults", "hangup=3"},
                                   "keep.bin",
                                   "",
                                   "Failed.(-2)\n",
                                   {"wake"},
                                   "hangup",
                                   {}},
                      failure_case{"no reflash tool",
                                   {"--mode", "game"},
                                   "keep.bin",
                                   "",
                                   "Run the QL3 reflash tool!\nFailed.(-3)\n",
                                   {"wake", "mode 02"},
                                   "mode 02",
                                   {}},
                      failure_case{"cannot create",
                                   {},
                                   "nodir/rom.bin",
                                   "",
                                   "Cannot open file [nodir/rom.bin].\nFailed.(-4)\n",
                                   {"wake", "mode 48"},
                                   "mode 48",
                                   {}},
                      failure_case{"second wake-up fails",
                                   {"--faults", "hangup=4"},
                                   "keep.bin",
                                   "",
                                   "Failed.(-5)\n",
                                   {"wake", "mode 48"},
                                   "hangup",
                                   {}},
                      failure_case{"'B' fails on the link",
                                   {"--faults", "hangup=7"},
                                   "keep.bin",
                                   "",
                                   "Failed.(-6)\n",
                                   {"wake", "mode 48", "wake"},
                                   "hangup",
                                   {}},
                      failure_case{"'B' refused",
                                   {"--faults", "refuse-B=05"},
                                   "keep.bin",
                                   "",
                                   "ROM copy refused (5).\nFailed.(-6)\n",
                                   {"wake", "mode 48", "wake"},
                                   "rom to ram refused 05",
                                   {}},
                      failure_case{"a read fails on the link",
                                   {"--faults", "hangup=" + std::to_string(8 + 3 * 276 + 20)},
                                   "keep.bin",
                                   "",
                                   "Reading...\nFailed.(-7)\n",
                                   {"wake", "mode 48", "wake", "rom to ram ok"},
                                   "hangup",
                                   {}},
                      failure_case{"ten mismatches",
                                   {"--faults", "checksum=0:1:2:3:4:5:6:7:8:9"},
                                   "keep.bin",
                                   "10\n",
                                   "Reading...\nToo many checksum errors!\nFailed.(-8)\n",
                                   {"wake", "mode 48", "wake", "rom to ram ok"},
                                   "mode 48",
                                   {}},
                      failure_case{"the file may not grow",
                                   {},
                                   "keep.bin",
                                   "",
                                   "Reading...\nWrite error.\nFailed.(-9)\n",
                                   {"wake", "mode 48", "wake", "rom to ram ok"},
                                   "mode 48",
                                   file_size_limit(4096)}),
    [](const ::testing::TestParamInfo<failure_case> &info) { return test_name(info.param.name); });

}  // namespace
