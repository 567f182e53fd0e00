// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's ROM jobs, relinked against the fake libieee1284
// with the emulated cartridge in the same process: whole-ROM runs (backup,
// flash, read-back) in a fraction of a second each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cartridge_state.h"
#include "json_query.h"
#include "run_program.h"

namespace fs = std::filesystem;
using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

namespace {

// 512 KiB, the size the tool names when it refuses big.bin. Shorter images are padded up to it,
// and one byte more is too large.
constexpr size_t ROM_SIZE = 0x80000;

// A file that cannot be opened gives an empty vector, not an error, so comparing a missing file
// with expected contents fails like any other mismatch.
bytes read_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that is there already. An empty vector still creates the file, with length zero,
// which the empty.bin case needs.
void write_bytes(const fs::path &path, const bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What the ROM should hold after a flash: the image, then 0xFF up to the end. A 1000-byte image
// gets 523288 bytes of padding. The argument is a copy, so the caller's image keeps its own
// length.
bytes padded(bytes b) {
  b.resize(ROM_SIZE, 0xFF);
  return b;
}

// Byte i is i * 7 + seed, cut to eight bits. With seed 3 the image starts 3, 10, 17, and byte 37
// wraps from 262 to 6. Neighbouring bytes differ, so data shifted by one would not compare equal.
bytes some_image(size_t size, uint8_t seed) {
  bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// Runs the command in a directory of its own for each test. The emulated cartridge lives in the
// process that run() starts, so each run begins with the fresh ROM again; whatever has to outlast
// a run is read from files in dir.
class CartlinkRom : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture running at the same time do
    // not share files.
    dir = fs::path(::testing::TempDir()) /
          ("parport_cartlink_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left; names() lists the whole directory and
    // would show it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_bytes(dir / "image.bin", image);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool on files in dir, where relative names in args are looked up. A timeout is
  // recorded as a failure, but the result is still returned, so the caller's own checks run too.
  program_result run(const strings &args, strings env = {}) {
    // The log and the programmed ROM of the run before must go first: tests take their absence to
    // mean that this run did not touch the cartridge or did not flash.
    fs::remove(dir / "cart");
    fs::remove(dir / "rom.out");
    strings all = {"CARTLINK_LPT1", "CARTLINK_LPT2", "CARTLINK_LPT3", "CARTLINK_LPT4",
                   "FAKE1284_CART_LOG=" + (dir / "cart").string(), "FAKE1284_ROM_OUT=" + (dir / "rom.out").string()};
    all.insert(all.end(), env.begin(), env.end());
    program_result r = run_program(PARPORT_CARTLINK, args, all, dir.string());
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  // Empty when the file does not exist, which is how a run that never reached the cartridge looks.
  strings cart_log() {
    strings lines;
    std::ifstream in(dir / "cart");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Matches a whole line of the log, not a part of one.
  bool logged(const std::string &line) {
    strings log = cart_log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  strings names() {
    strings n;
    for (const auto &e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    // The order of a directory iterator is unspecified; sorting makes the list comparable.
    std::sort(n.begin(), n.end());
    return n;
  }

  fs::path dir;
  // Initialised when the fixture object is built, before SetUp writes it to image.bin.
  const bytes image = some_image(1000, 3);
  const bytes fresh = fresh_rom_image();
};

TEST_F(CartlinkRom, FlashBacksUpProgramsAndVerifies) {
  program_result r = run({"rom", "flash", "image.bin", "--backup", "before.bin"});
  // The ROM is read twice: once for the backup before the flash, once to verify after it.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Reading the ROM...\nSaved the ROM as it was to before.bin.\nSending the image...\nFlashing...\n"
            "Reading the ROM...\nFlashed and verified image.bin.\n");
  EXPECT_EQ(read_bytes(dir / "before.bin"), fresh);
  EXPECT_EQ(read_bytes(dir / "rom.out"), padded(image));
  EXPECT_TRUE(logged("flash ok"));

  // By default the backup is a new file next to the image, named for when
  // it was taken, and the user is told its name.
  program_result d = run({"--json", "rom", "flash", "image.bin"});
  EXPECT_EQ(d.status, 0) << d.err;
  std::string backup = json_at(d.out, {"backup"});
  // json_at gives the raw JSON text, so a string still has its quotes. rfind with position 0 tests
  // for a prefix. This must be an ASSERT: with an empty result the substr below would throw.
  ASSERT_EQ(backup.rfind("\"rom-backup-", 0), 0u) << d.out;
  // Drops the two quotes, leaving the bare file name.
  backup = backup.substr(1, backup.size() - 2);
  // Holds the fresh ROM although the run above flashed image.bin, as this run started with a new
  // cartridge.
  EXPECT_EQ(read_bytes(dir / backup), fresh);
  EXPECT_NE(d.err.find("Saved the ROM as it was to " + backup + ".\n"), std::string::npos) << d.err;
  EXPECT_EQ(json_at(d.out, {"flashed"}), "true");
  EXPECT_EQ(json_at(d.out, {"verified"}), "true");
  EXPECT_EQ(json_at(d.out, {"matches"}), "true");
  // The length of the file itself, not of the padded 512 KiB.
  EXPECT_EQ(json_at(d.out, {"image_size"}), "1000");
}

TEST_F(CartlinkRom, AVerifyThatFailsNamesTheOffsetAndKeepsTheBackup) {
  // Spoils two bytes of the flash. Offset 5 is inside the 1000-byte image, 70000 in the padding
  // behind it, so a count of 2 shows that the verify covers the whole ROM.
  program_result r = run({"rom", "flash", "image.bin", "--backup", "before.bin"},
                         {"FAKE1284_FAULTS=corrupt-flash=5:70000"});
  EXPECT_EQ(r.status, 1);
  // Cuts off the messages up to the second read. The first read is followed by the line about the
  // backup, so the search cannot stop there. If the text is missing, substr throws and the test
  // fails.
  EXPECT_EQ(r.err.substr(r.err.find("Reading the ROM...\nVerify")),
            "Reading the ROM...\nVerify failed: the ROM differs from image.bin at offset 0x00005, 2 bytes in all.\n"
            "The ROM as it was is saved in before.bin.\n");
  EXPECT_EQ(read_bytes(dir / "before.bin"), fresh);

  program_result j = run({"--json", "rom", "flash", "image.bin", "--no-backup"}, {"FAKE1284_FAULTS=corrupt-flash=700"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(json_at(j.out, {"ok"}), "false");
  EXPECT_EQ(json_at(j.out, {"result"}), "\"verify_failed\"");
  // 700 is 0x2bc. The JSON form has eight hex digits, where the message for people has five.
  EXPECT_EQ(json_at(j.out, {"first_difference"}), "\"0x000002bc\"");
  EXPECT_EQ(json_at(j.out, {"differing_bytes"}), "1");
  EXPECT_EQ(json_at(j.out, {"backup"}), "null");
  EXPECT_NE(j.err.find("No backup was taken (--no-backup).\n"), std::string::npos) << j.err;
}

TEST_F(CartlinkRom, AFlashIsSkippedWhenTheRomHoldsTheImageAlready) {
  program_result backup = run({"rom", "backup", "now.bin"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(read_bytes(dir / "now.bin"), fresh);
  // The cartridge is fresh again in this run, so its ROM equals now.bin, saved by the run before.
  program_result r = run({"rom", "flash", "now.bin", "--no-backup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Reading the ROM...\nThe ROM already holds now.bin: nothing to flash.\n");
  EXPECT_FALSE(logged("flash ok"));
  EXPECT_FALSE(fs::exists(dir / "rom.out"));

  // Verify compares without changing anything.
  EXPECT_EQ(run({"rom", "verify", "now.bin"}).status, 0);
  program_result v = run({"rom", "verify", "image.bin"});
  EXPECT_EQ(v.status, 1);
  // The differences are worked out here from the fresh ROM and the padded image, so the test does
  // not depend on what the emulated ROM contains.
  const bytes expected = padded(image);
  // ROM_SIZE lies past the last offset, so the first difference found replaces it.
  size_t first = ROM_SIZE, count = 0;
  for (size_t i = 0; i < ROM_SIZE; ++i)
    if (fresh[i] != expected[i]) {
      first = std::min(first, i);
      ++count;
    }
  char offset[16];
  // Five hex digits are enough for the highest offset, 0x7ffff.
  std::snprintf(offset, sizeof offset, "0x%05zx", first);
  EXPECT_EQ(v.err, "Reading the ROM...\nThe ROM differs from image.bin: first at offset " + std::string(offset) +
                       ", " + std::to_string(count) + " bytes in all.\n");
}

// Images that are no ROM are refused before the cartridge is woken.
TEST_F(CartlinkRom, ImagesThatAreNoRomAreRefusedBeforeTheCartridgeIsWoken) {
  write_bytes(dir / "erased.bin", bytes(4096, 0xFF));
  // Larger than the 0x800-byte header of a PS-X EXE; apart from the magic it is all zero.
  bytes exe(0x900, 0);
  std::copy_n("PS-X EXE", 8, exe.begin());
  write_bytes(dir / "game.exe", exe);
  write_bytes(dir / "game.elf", {0x7F, 'E', 'L', 'F', 1, 1, 1});
  write_bytes(dir / "empty.bin", {});
  write_bytes(dir / "big.bin", bytes(ROM_SIZE + 1, 0));
  const struct {
    const char *file;
    const char *err;
  } cases[] = {
      {"erased.bin", "erased.bin holds nothing but 0xFF bytes (an erased ROM); --force flashes it all the same.\n"},
      {"game.exe", "game.exe is a PS-X EXE, a program to run (cartlink run), not a ROM image; --force flashes it "
                   "all the same.\n"},
      {"game.elf", "game.elf is an ELF file, a program to run (cartlink run), not a ROM image; --force flashes it "
                   "all the same.\n"},
      {"empty.bin", "empty.bin is empty.\n"},
      {"big.bin", "big.bin is larger than the 512 KiB ROM.\n"},
      {"missing.bin", "Cannot open file [missing.bin].\n"},
  };
  for (const auto &c : cases) {
    program_result r = run({"rom", "flash", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
    // An empty log means that not even a wake was sent.
    EXPECT_EQ(cart_log(), strings{}) << c.file;
  }
  // The refused runs left nothing behind: no backup, no log and no programmed ROM.
  EXPECT_EQ(names(), (strings{"big.bin", "empty.bin", "erased.bin", "game.elf", "game.exe", "image.bin"}));

  program_result forced = run({"rom", "flash", "erased.bin", "--force", "--no-backup", "--no-verify"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_bytes(dir / "rom.out"), bytes(ROM_SIZE, 0xFF));
}

TEST_F(CartlinkRom, FailuresOfTheCartridgeEndTheFlashWithStatus1) {
  const struct {
    const char *fault;
    // Only the end of stderr is compared, as the lines before it depend on how far the run came.
    const char *err_end;
  } cases[] = {
      {"refuse-U=05", "Flashing...\nThe cartridge refused to program its ROM (5).\n"},
      {"flash-status=07", "Flashing...\nThe cartridge reports that programming failed (status 7).\n"},
      {"refuse-B=03", "Reading the ROM...\nThe cartridge refused to copy its ROM (3).\n"},
  };
  for (const auto &c : cases) {
    program_result r = run({"rom", "flash", "image.bin", "--backup", "b.bin"}, {std::string("FAKE1284_FAULTS=") + c.fault});
    EXPECT_EQ(r.status, 1) << c.fault;
    const std::string end = c.err_end;
    // If stderr is shorter than the expected end, the subtraction would wrap round and substr
    // would throw. Comparing all of stderr instead fails with the actual text shown.
    EXPECT_EQ(r.err.size() >= end.size() ? r.err.substr(r.err.size() - end.size()) : r.err, end) << c.fault;
  }
  program_result mode = run({"rom", "backup", "b.bin"}, {"FAKE1284_MODE=game"});
  EXPECT_EQ(mode.status, 1);
  EXPECT_EQ(mode.err, "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x02 (game).\n");
}

}  // namespace
