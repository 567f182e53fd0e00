// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink --json as a program reads it: file names in UTF-8 as they are
// (other bytes escaped so that they can be had back), every field of a
// command present, null where it has no value, and a value once read kept
// whatever fails after it.
#include <map>

#include "cartlink_rom_fixture.h"
#include "json_query.h"

namespace {

using CartlinkJson = CartlinkRom;

TEST_F(CartlinkJson, FileNamesAreGivenAsTheyAre) {
  const struct {
    std::string file;
    std::string json;  // as it appears in the output
  } cases[] = {
      {"b\xc3\xb6.bin", "\"backup\": \"b\xc3\xb6.bin\""},
      {"latin-\xf6.bin", "\"backup\": \"latin-\\udcf6.bin\""},
  };
  for (const auto &c : cases) {
    tool_outcome r = cl({"--json", "rom", "backup", c.file});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_NE(r.result.out.find(c.json), std::string::npos) << r.result.out;
    EXPECT_EQ(get(c.file), old_rom);
  }
}

// No cartridge answers: each command's fields are all there, null where
// nothing was learnt.
TEST_F(CartlinkJson, FieldsWithoutAValueAreNull) {
  put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x100, 1)));
  const struct {
    strings args;
    strings nulls;
  } cases[] = {
      {{"status"}, {"mode", "mode_name", "version", "version_text"}},
      {{"run", "prog.exe"}, {"mode", "mode_name"}},
      {{"put", "image.bin", "80010000"}, {"mode", "mode_name"}},
      {{"get", "80010000", "10", "out.bin"}, {"mode", "mode_name"}},
      {{"rom", "backup", "out.bin"}, {"backup", "mode", "mode_name"}},
      {{"rom", "verify", "image.bin"},
       {"mode", "mode_name", "matches", "first_difference", "differing_bytes"}},
      {{"rom", "flash", "image.bin"},
       {"mode", "mode_name", "backup", "matches", "first_difference", "differing_bytes"}},
  };
  for (const auto &c : cases) {
    strings args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    process_result r = run_alone("cartlink", args, "");
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(json_at(r.out, {"result"}), "\"link_failed\"") << r.out;
    for (const auto &field : c.nulls) EXPECT_EQ(json_at(r.out, {field}), "null") << r.out;
  }
  process_result flash = run_alone("cartlink", {"--json", "rom", "flash", "image.bin"}, "");
  EXPECT_EQ(json_at(flash.out, {"rom_state"}), "\"unchanged\"");
  EXPECT_EQ(json_at(flash.out, {"flashed"}), "false");
  EXPECT_EQ(json_at(flash.out, {"verified"}), "false");
  EXPECT_EQ(flash.err,
            "The cartridge does not answer on LPT1 (switched off: CARTLINK_LPT1 is empty). Run "
            "cartlink doctor for a check of the port.\nThe ROM was not changed.\n");
  EXPECT_EQ(names(), (strings{"image.bin", "old.rom", "prog.exe"}));
}

// The mode was read, then the cable was pulled.
TEST_F(CartlinkJson, TheModeStaysWhenALaterStepFails) {
  const std::map<std::string, std::string> at = {{"CARTSIM_IN_PROCESS_AT", "hangup 1 mode"}};
  for (const strings &args : {strings{"--json", "status"},
                              strings{"--json", "rom", "flash", "image.bin", "--no-backup"}}) {
    process_options o;
    o.env = at;
    tool_outcome r = cl(args, {}, o);
    EXPECT_EQ(r.result.status, 1) << args[1];
    EXPECT_EQ(json_at(r.result.out, {"result"}), "\"link_failed\"") << r.result.out;
    EXPECT_EQ(json_at(r.result.out, {"mode"}), "72") << r.result.out;
    EXPECT_EQ(json_at(r.result.out, {"mode_name"}), "\"reflash\"") << r.result.out;
  }
}

}  // namespace
