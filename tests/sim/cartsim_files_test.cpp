// SPDX-License-Identifier: GPL-2.0-or-later
// The state directory: what is written, what is read back, and bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cartsim_process.h"
#include "state_files.h"

namespace {

// Round-trips a cartridge_state through a state directory, then feeds the loader damaged and
// absent files. load_state_dir lays the files it finds over a state that the caller has already
// filled, so the tests start from a fresh one. save_state_dir takes the previously saved state as
// an optional third argument, which decides what gets written. Every case works in its own
// scratch_dir, so no files carry over between cases.
TEST(StateDir, SavedStateLoadsBackWithNothingElseLeft) {
  scratch_dir dir;
  const std::string state_dir = dir / "state";
  cartridge_state state = fresh_cartridge_state();
  state.mode = 0x7E;
  state.ram[0x1FFFFF] = 0x12;
  // This is the last of the scratchpad's 1024 bytes, so a save or load that stops short shows up.
  state.scratchpad[0x3FF] = 0x34;
  state.rom[0] = 0x56;
  state.executed = true;
  state.exec_address = 0x80012345;
  state.halted = true;
  set_version_record(state, 9, 8, 7, "text");
  std::string error;
  ASSERT_TRUE(save_state_dir(state_dir, state, nullptr, error)) << error;

  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(state_dir))
    names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before the exact
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"psx.txt", "ram.bin", "rom.bin", "scratchpad.bin",
                                             "version.bin"}));
  EXPECT_EQ(read_text(state_dir + "/psx.txt"), "mode 7e\nexec 80012345\nhalted\n");
  // Three version bytes, the text length 4, then the text without a terminator: 8 bytes.
  EXPECT_EQ(read_text(state_dir + "/version.bin"), std::string("\x09\x08\x07\x04text", 8));

  cartridge_state loaded = fresh_cartridge_state();
  ASSERT_TRUE(load_state_dir(state_dir, loaded, error)) << error;
  EXPECT_EQ(loaded.mode, 0x7E);
  EXPECT_EQ(loaded.ram, state.ram);
  EXPECT_EQ(loaded.scratchpad, state.scratchpad);
  EXPECT_EQ(loaded.rom, state.rom);
  EXPECT_EQ(loaded.version_header, state.version_header);
  EXPECT_EQ(loaded.version_text, "text");
  EXPECT_TRUE(loaded.executed);
  EXPECT_EQ(loaded.exec_address, 0x80012345u);
  EXPECT_TRUE(loaded.halted);
}

TEST(StateDir, OnlyChangedPartsAreRewritten) {
  scratch_dir dir;
  const std::string state_dir = dir / "state";
  cartridge_state state = fresh_cartridge_state();
  cartridge_state saved;
  std::string error;
  ASSERT_TRUE(save_state_dir(state_dir, state, nullptr, error));
  saved = state;
  // Replace ram.bin behind the saver's back: an unchanged RAM is not rewritten.
  write_bytes(state_dir + "/ram.bin", {1, 2, 3});
  state.rom[5] = 0;
  // RAM equals the saved copy, so the 3-byte file survives. ROM byte 5 was the 'I' of "CARTSIM
  // ROM" and is now 0, so rom.bin is written and the saved copy is brought up to date.
  ASSERT_TRUE(save_state_dir(state_dir, state, &saved, error));
  EXPECT_EQ(read_bytes(state_dir + "/ram.bin").size(), 3u);
  EXPECT_EQ(read_bytes(state_dir + "/rom.bin")[5], 0);
  EXPECT_EQ(saved.rom[5], 0);
}

TEST(StateDir, BadFilesAreRefusedWithTheirName) {
  struct bad_case {
    std::string file;
    std::string content;
    std::string error_tail;
  };
  // Sizes sit close to the limits: 1025 scratchpad bytes is one too many, and the version record's
  // count of 1 is followed by two text bytes.
  const bad_case cases[] = {
      {"rom.bin", "short", "/rom.bin holds 5 bytes, not 524288"},
      {"scratchpad.bin", std::string(1025, 'x'), "/scratchpad.bin is larger than 1024 bytes"},
      {"psx.txt", "mode 48\nflying\n", "/psx.txt: cannot make sense of the line \"flying\""},
      {"psx.txt", "exec 80010000\n", "/psx.txt has no \"mode HH\" line"},
      {"version.bin", std::string("\x01\x02\x03\x01xy", 6),
       "/version.bin is not a version record (4 header bytes, then at most count text bytes)"},
  };
  for (const bad_case &c : cases) {
    scratch_dir dir;
    write_bytes(dir / c.file, std::vector<uint8_t>(c.content.begin(), c.content.end()));
    cartridge_state state = fresh_cartridge_state();
    std::string error;
    EXPECT_FALSE(load_state_dir(dir.path(), state, error)) << c.file;
    EXPECT_EQ(error, dir.path() + c.error_tail);
  }
}

TEST(StateDir, MissingDirectoryOrFilesLeaveTheFreshState) {
  scratch_dir dir;
  cartridge_state state = fresh_cartridge_state();
  std::string error;
  EXPECT_TRUE(load_state_dir(dir / "none", state, error));
  // Mode 01 differs from the fresh 48, which proves the file was read while the absent rom.bin
  // left the ROM alone.
  write_bytes(dir / "psx.txt", {'m', 'o', 'd', 'e', ' ', '0', '1', '\n'});
  EXPECT_TRUE(load_state_dir(dir.path(), state, error)) << error;
  EXPECT_EQ(state.mode, 0x01);
  EXPECT_EQ(state.rom, fresh_rom_image());
}

}  // namespace
