// SPDX-License-Identifier: GPL-2.0-or-later
// dumpram against the emulated cartridge: a range of PSX memory to a file,
// which appears only when it is complete.
#include <sys/stat.h>

#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

// 0x400 bytes make exactly four 256-byte reads. Tests cut their expected files from the front of
// this vector, which works for dumps from 1f800000 of at most 0x400 bytes.
const std::vector<uint8_t> scratch = pattern(0x400, 5);
const std::vector<uint8_t> old_file = {'o', 'l', 'd', ' ', 'd', 'u', 'm', 'p'};

class Dumpram : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put(".cartsim-scratch", scratch);
  }
  // cartsim options: a game runs, the scratchpad holds the pattern.
  strings sim(std::initializer_list<std::string> more = {}) const {
    // The address after '@' is hexadecimal, as in the tool's own arguments. The options in more go
    // last, so a test adds its faults to this base without repeating it.
    strings options = {"--mode", "game", "--load", path(".cartsim-scratch") + "@1f800000"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }
};

// The log shows two connections: the first asks for the mode, the second reads the blocks and
// closes with a mode query of its own, without a third wake-up. 400 is hexadecimal, so the range
// ends at 1f800000 + 0x400 - 1 = 1f8003ff.
TEST_F(Dumpram, TheScratchExampleOfTheUsageText) {
  tool_outcome o =
      run("dumpram", {"-p2", "scratch.bin", "1f800000", "400"},
          {"--lpt", "2", "--mode", "game", "--load", path(".cartsim-scratch") + "@1f800000"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "1f800000 to 1f8003ff > [scratch.bin], Using LPT2.\n");
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(o.log,
            (strings{"wake", "mode 02", "wake", "read 1f800000+256 ok", "read 1f800100+256 ok",
                     "read 1f800200+256 ok", "read 1f800300+256 ok", "mode 02"}));
  EXPECT_EQ(get("scratch.bin"), scratch);
  EXPECT_EQ(names(), strings{"scratch.bin"});
  EXPECT_EQ(o.disconnect, "disconnect data=00");  // the port is left idle
}

// Size 0 still connects twice and makes an empty file; its echoed end is start minus one,
// 1f7fffff. Size 101 is 257 bytes: one full block, then a read of a single byte. The cases share
// out.bin, so the last run must also shrink the file from 257 bytes to 1.
TEST_F(Dumpram, SizesThatAreNotWholeBlocks) {
  const struct {
    const char *size;
    const char *echo;
    strings reads;
  } cases[] = {
      {"0", "1f800000 to 1f7fffff > [out.bin], Using LPT1.\n", {}},
      {"101",
       "1f800000 to 1f800100 > [out.bin], Using LPT1.\n",
       {"read 1f800000+256 ok", "read 1f800100+1 ok"}},
      {"1", "1f800000 to 1f800000 > [out.bin], Using LPT1.\n", {"read 1f800000+1 ok"}},
  };
  for (const auto &c : cases) {
    tool_outcome o = run("dumpram", {"out.bin", "1f800000", c.size}, sim());
    EXPECT_EQ(o.result.status, 0) << c.size;
    EXPECT_EQ(o.result.out, c.echo) << c.size;
    EXPECT_EQ(o.result.err, "Done.\n") << c.size;
    strings expected = {"wake", "mode 02", "wake"};
    expected.insert(expected.end(), c.reads.begin(), c.reads.end());
    expected.push_back("mode 02");
    EXPECT_EQ(o.log, expected) << c.size;
    size_t size = std::stoul(c.size, nullptr, 16);
    EXPECT_EQ(get("out.bin"), std::vector<uint8_t>(scratch.begin(), scratch.begin() + size))
        << c.size;
  }
}

// Fault numbers count block tries from 0 over the whole run: try 0 is the first block, tries 1 and
// 2 fail on the second, and try 3 succeeds. The 2 on stdout is the number of failed tries.
TEST_F(Dumpram, FailedTriesAreCountedAndTheBlockWrittenOnce) {
  tool_outcome o =
      run("dumpram", {"out.bin", "1f800000", "200"}, sim({"--faults", "checksum=1:2"}));
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "1f800000 to 1f8001ff > [out.bin], Using LPT1.\n2\n");
  EXPECT_EQ(o.result.err, "Done.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 02", "wake", "read 1f800000+256 ok",
                            "read 1f800100+256 bad checksum", "read 1f800100+256 bad checksum",
                            "read 1f800100+256 ok", "mode 02"}));
  EXPECT_EQ(get("out.bin"), std::vector<uint8_t>(scratch.begin(), scratch.begin() + 0x200));
}

// Every failure after the file was opened leaves an existing file as it was
// and no temporary file behind.
TEST_F(Dumpram, FailuresKeepTheExistingFile) {
  const std::string ten_bad = "checksum=1:2:3:4:5:6:7:8:9:10";
  // Hangup numbers count the bytes that pass before the link drops. The first mode query takes 4,
  // so hangup=4 lets it finish and stops the next wake-up. 4 + 276 + 100 = 380 passes one block
  // try and ends inside its repeat; the mismatch before it is then not printed as a count. Tries 1
  // to 10 all fall on the second block, after one good block.
  const struct {
    const char *name;
    strings faults;
    const char *out;  // after the echo line
    const char *err;
    strings log;
  } cases[] = {
      {"ten mismatches",
       {"--faults", ten_bad},
       "10\n",
       "Too many checksum errors!\nFailed.\n",
       {"wake", "mode 02", "wake", "read 1f800000+256 ok", "read 1f800100+256 bad checksum",
        "read 1f800100+256 bad checksum", "read 1f800100+256 bad checksum",
        "read 1f800100+256 bad checksum", "read 1f800100+256 bad checksum",
        "read 1f800100+256 bad checksum", "read 1f800100+256 bad checksum",
        "read 1f800100+256 bad checksum", "read 1f800100+256 bad checksum",
        "read 1f800100+256 bad checksum", "mode 02"}},
      {"link failure after a mismatch",
       {"--faults", "checksum=0,hangup=" + std::to_string(4 + 276 + 100)},
       "",
       "Failed.\n",
       {"wake", "mode 02", "wake", "read 1f800000+256 bad checksum", "hangup"}},
      {"second wake-up fails",
       {"--faults", "hangup=4"},
       "",
       "Failed.\n",
       {"wake", "mode 02", "hangup"}},
  };
  for (const auto &c : cases) {
    put("keep.bin", old_file);
    chmod(path("keep.bin").c_str(), 0640);
    strings options = sim();
    options.insert(options.end(), c.faults.begin(), c.faults.end());
    tool_outcome o = run("dumpram", {"keep.bin", "1f800000", "300"}, options);
    EXPECT_EQ(o.result.status, 1) << c.name;
    EXPECT_EQ(o.result.out, std::string("1f800000 to 1f8002ff > [keep.bin], Using LPT1.\n") + c.out)
        << c.name;
    EXPECT_EQ(o.result.err, c.err) << c.name;
    EXPECT_EQ(o.log, c.log) << c.name;
    EXPECT_EQ(get("keep.bin"), old_file) << c.name;
    EXPECT_EQ(names(), strings{"keep.bin"}) << c.name;
  }
}

// The echo line appears in both cases, so it is printed before the mode is known. The single
// wake-up in each log shows that the tool gave up before the connection that reads memory. With
// hangup=3 the query is one byte short, so no mode line is logged.
TEST_F(Dumpram, StopsBeforeTheFileIsTouched) {
  const struct {
    const char *name;
    strings options;
    const char *err;
    strings log;
  } cases[] = {
      {"no game", {"--mode", "nogame"}, "PSX must be in game.\nFailed.\n", {"wake", "mode 01"}},
      {"mode query fails",
       {"--mode", "game", "--faults", "hangup=3"},
       "Failed.\n",
       {"wake", "hangup"}},
  };
  for (const auto &c : cases) {
    put("keep.bin", old_file);
    tool_outcome o = run("dumpram", {"keep.bin", "1f800000", "300"}, c.options);
    EXPECT_EQ(o.result.status, 1) << c.name;
    EXPECT_EQ(o.result.out, "1f800000 to 1f8002ff > [keep.bin], Using LPT1.\n") << c.name;
    EXPECT_EQ(o.result.err, c.err) << c.name;
    EXPECT_EQ(o.log, c.log) << c.name;
    EXPECT_EQ(get("keep.bin"), old_file) << c.name;
    EXPECT_EQ(names(), strings{"keep.bin"}) << c.name;
  }

  // The reflash tool's mode does not stop it.
  tool_outcome reflash = run("dumpram", {"out.bin", "1f800000", "10"}, {"--mode", "reflash"});
  EXPECT_EQ(reflash.result.status, 0);
  EXPECT_EQ(reflash.result.err, "Done.\n");
}

// The folder nodir does not exist. The open comes between the two connections: the mode has been
// asked, but the second wake-up is missing from the log, so no memory was read.
TEST_F(Dumpram, AFileThatCannotBeCreated) {
  tool_outcome o = run("dumpram", {"nodir/out.bin", "1f800000", "10"}, sim());
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "1f800000 to 1f80000f > [nodir/out.bin], Using LPT1.\n");
  EXPECT_EQ(o.result.err, "Cannot open file [nodir/out.bin].\nFailed.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 02"}));
  EXPECT_TRUE(names().empty());
}

// For the log just the last line is compared, so the test does not depend on how many blocks were
// read before the write error surfaced.
TEST_F(Dumpram, WriteErrorsAreFailures) {
  // A device that refuses every write. An absolute path in the first word
  // would be an option word, so the port option comes first.
  tool_outcome full = run("dumpram", {"-p1", "/dev/full", "1f800000", "300"}, sim());
  EXPECT_EQ(full.result.status, 1);
  EXPECT_EQ(full.result.err, "Write error.\nFailed.\n");
  EXPECT_EQ(full.log.back(), "mode 02");

  // A regular file that may not grow past 1 KiB: the old file stays.
  put("keep.bin", old_file);
  // 800 is 2048 bytes, twice the limit. The source is RAM at 80000000, as the loaded pattern
  // covers 1024 bytes.
  process_options limited;
  limited.file_size_limit = 1024;
  tool_outcome big = run("dumpram", {"keep.bin", "80000000", "800"}, sim(), limited);
  EXPECT_EQ(big.result.status, 1);
  EXPECT_EQ(big.result.out, "80000000 to 800007ff > [keep.bin], Using LPT1.\n");
  EXPECT_EQ(big.result.err, "Write error.\nFailed.\n");
  EXPECT_EQ(big.log.back(), "mode 02");
  EXPECT_EQ(get("keep.bin"), old_file);
  EXPECT_EQ(names(), strings{"keep.bin"});
}

// 0604 is an unlikely default for a new file, so a replacement that did not take over the old
// permissions would be noticed.
TEST_F(Dumpram, ASuccessReplacesTheExistingFileAndKeepsItsMode) {
  put("keep.bin", old_file);
  chmod(path("keep.bin").c_str(), 0604);
  tool_outcome o = run("dumpram", {"keep.bin", "1f800000", "20"}, sim());
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(get("keep.bin"), std::vector<uint8_t>(scratch.begin(), scratch.begin() + 0x20));
  struct stat st;
  ASSERT_EQ(stat(path("keep.bin").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// Echo and data share one stream, so the echo has to leave the tool before the first data byte.
// Done. goes to stderr and does not mix with the dump.
TEST_F(Dumpram, StdoutAsTheFileGetsTheDataAfterTheEcho) {
  tool_outcome o = run("dumpram", {"-p1", "/dev/stdout", "1f800000", "10"}, sim());
  EXPECT_EQ(o.result.status, 0);
  std::string data(scratch.begin(), scratch.begin() + 0x10);
  EXPECT_EQ(o.result.out, "1f800000 to 1f80000f > [/dev/stdout], Using LPT1.\n" + data);
  EXPECT_EQ(o.result.err, "Done.\n");
}

// Addresses wrap at 32 bits: ffffff00 + 0x100 gives 00000000 for the second read, and ffffff00 +
// 0x200 - 1 gives the echoed end 000000ff. The second half is compared with the emulated memory at
// address 0.
TEST_F(Dumpram, TheAddressWrapsAtTheTopOfTheRange) {
  tool_outcome o = run("dumpram", {"wrap.bin", "ffffff00", "200"}, sim());
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "ffffff00 to 000000ff > [wrap.bin], Using LPT1.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 02", "wake", "read ffffff00+256 ok",
                            "read 00000000+256 ok", "mode 02"}));
  std::vector<uint8_t> expected(256, 0xFF);  // nothing is mapped at the top
  std::vector<uint8_t> low = ram(0, 256);
  expected.insert(expected.end(), low.begin(), low.end());
  EXPECT_EQ(get("wrap.bin"), expected);
}

}  // namespace
