// SPDX-License-Identifier: GPL-2.0-or-later
// What keeps a flash from losing the user's image or ROM: a backup that
// would overwrite the image is refused, every output is opened (its room
// reserved) before the cartridge is woken, and each way a flash ends, a
// signal or a pulled cable in any phase included, says what the ROM holds
// and how to restore it, on stderr under -q and in the JSON result.
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "cartlink_rom_fixture.h"
#include "json_query.h"
#include "small_tmpfs.h"

namespace {

namespace fs = std::filesystem;

const std::string RESTORE_B =
    "The ROM may be partly programmed. Keep the PSX on and the reflash tool running, and run: "
    "cartlink rom flash b.bin\n";
const std::string NOT_CHANGED = "The ROM was not changed.\n";
// How a link failure of the in-process runs ends: the port they reach is none
// of the LPTn variables.
const std::string ON_THE_PORT =
    " on LPT1 (switched off: CARTLINK_LPT1 is empty). Run cartlink doctor for a check of the "
    "port.\n";
const std::string KEEP_POWER =
    "The cartridge may still be programming its ROM: keep it powered until it has finished.\n";

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

using CartlinkFlashSafety = CartlinkRom;

// A backup is never replaced without asking: rom backup and --backup onto
// a file that is there already (or a link to one) are refused before the
// cartridge is woken, the file kept; --force replaces it. The default name
// is always new.
TEST_F(CartlinkFlashSafety, AnExistingBackupIsReplacedOnlyWithForce) {
  const bytes kept = pattern(100, 8);
  const struct {
    strings args;
    const char *file;
    std::string err;
  } refusals[] = {
      {{"rom", "backup", "kept.bin"},
       "kept.bin",
       "kept.bin exists already: give another name, or --force to replace it.\n"},
      {{"rom", "backup", "link.bin"},
       "kept.bin",
       "link.bin exists already: give another name, or --force to replace it.\n"},
      {{"rom", "flash", "image.bin", "--backup", "kept.bin"},
       "kept.bin",
       "The backup kept.bin exists already: give another name, or --force to replace it.\n"},
  };
  for (const auto &c : refusals) {
    put("kept.bin", kept);
    fs::remove(path("link.bin"));
    fs::create_symlink("kept.bin", path("link.bin"));
    tool_outcome r = cl(c.args);
    EXPECT_EQ(r.result.status, 1) << c.args[1];
    EXPECT_EQ(r.result.err, c.err) << c.args[1];
    EXPECT_EQ(r.log, strings{}) << c.args[1];
    EXPECT_EQ(get(c.file), kept) << c.args[1];
    EXPECT_EQ(rom(), old_rom) << c.args[1];
  }

  tool_outcome backup = cl({"-q", "rom", "backup", "--force", "kept.bin"});
  EXPECT_EQ(backup.result.status, 0) << backup.result.err;
  EXPECT_EQ(get("kept.bin"), old_rom);
  put("kept.bin", kept);
  tool_outcome flash = cl({"-q", "rom", "flash", "image.bin", "--backup", "kept.bin", "--force"});
  EXPECT_EQ(flash.result.status, 0) << flash.result.err;
  EXPECT_EQ(get("kept.bin"), old_rom);
  EXPECT_EQ(rom(), padded(image));
}

// The image itself, by any name, is never the backup: refused as a usage
// error before the port is touched, the image intact.
TEST_F(CartlinkFlashSafety, ABackupThatIsTheImageIsRefused) {
  fs::create_symlink("image.bin", path("link.bin"));
  fs::create_hard_link(path("image.bin"), path("hard.bin"));
  fs::create_directory(path("sub"));
  for (const char *backup :
       {"image.bin", "./image.bin", "sub/../image.bin", "link.bin", "hard.bin"}) {
    tool_outcome r = cl({"--json", "rom", "flash", "image.bin", "--backup", backup});
    const std::string said = std::string("cartlink: --backup \"") + backup +
                             "\" is the image \"image.bin\": the ROM as it is would be saved "
                             "over it";
    EXPECT_EQ(r.result.status, 2) << backup;
    // The refusal is the one JSON object too, with what stderr said.
    std::string escaped;
    for (char c : said) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_EQ(r.result.out,
              "{\"command\": \"rom flash\", \"port\": 1, \"ok\": false, "
              "\"result\": \"usage\", \"message\": \"" +
                  escaped + "\"}\n")
        << backup;
    EXPECT_EQ(r.result.err, said + "\n") << backup;
    EXPECT_EQ(r.log, strings{}) << backup;
    EXPECT_EQ(get("image.bin"), image) << backup;
  }
  // Through the link the other way round too.
  tool_outcome r = cl({"rom", "flash", "link.bin", "--backup", "image.bin"});
  EXPECT_EQ(r.result.status, 2);
  EXPECT_EQ(r.log, strings{});
  EXPECT_EQ(get("image.bin"), image);
}

// An output that cannot be written fails at once, with the reason and the
// way out, and the cartridge is never woken.
TEST_F(CartlinkFlashSafety, OutputsThatCannotBeWrittenFailBeforeTheCartridgeIsWoken) {
  const struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"rom", "backup", "nodir/x.bin"},
       "Cannot write the ROM to nodir/x.bin: No such file or directory.\n"},
      {{"rom", "backup", "."}, "Cannot write the ROM to .: Is a directory.\n"},
      {{"rom", "flash", "image.bin", "--backup", "nodir/b.bin"},
       "Cannot write the backup to nodir/b.bin: No such file or directory; use --backup FILE or "
       "--no-backup.\n"},
      {{"get", "80010000", "100", "nodir/m.bin"},
       "Cannot write nodir/m.bin: No such file or directory.\n"},
  };
  for (const auto &c : cases) {
    tool_outcome r = cl(c.args);
    EXPECT_EQ(r.result.status, 1) << c.err;
    EXPECT_EQ(r.result.err, c.err);
    EXPECT_EQ(r.log, strings{}) << c.err;
  }
  EXPECT_EQ(names(), (strings{"image.bin", "old.rom"}));

  tool_outcome j = cl({"--json", "rom", "flash", "image.bin", "--backup", "nodir/b.bin"});
  EXPECT_EQ(j.result.out,
            "{\"command\": \"rom flash\", \"port\": 1, \"device\": null, \"port_kind\": null, "
            "\"ok\": false, \"result\": \"file_failed\", \"message\": \"Cannot write the backup to "
            "nodir/b.bin: No such file or directory; use --backup FILE or --no-backup.\", "
            "\"image\": \"image.bin\", \"image_size\": 1000, \"padding\": 523288, \"mode\": null, "
            "\"mode_name\": null, "
            "\"backup\": null, \"blocks_sent\": null, \"blocks_total\": 2048, \"flashed\": false, "
            "\"verified\": false, \"matches\": null, "
            "\"first_difference\": null, \"differing_bytes\": null, \"rom_state\": \"unchanged\", "
            "\"failed_tries\": []}\n");
}

// An image that is no file in a folder (a pipe, standard input, a file
// reached through /dev/fd) has its backup put in the current directory, and
// the user is told.
TEST_F(CartlinkFlashSafety, APipedImageIsBackedUpInTheCurrentDirectory) {
  const struct {
    const char *shell;
    const char *image;
  } cases[] = {
      {"cat image.bin | \"$0\" \"$@\"", "/dev/stdin"},
      {"exec \"$0\" \"$@\" < image.bin", "/dev/stdin"},
      {"exec \"$0\" \"$@\" < image.bin", "-"},
  };
  for (const auto &c : cases) {
    fs::create_directory(path("work"));
    process_options shell;
    shell.tool_shell = c.shell;
    shell.cwd = path("work");
    fs::copy_file(path("image.bin"), path("work/image.bin"));
    tool_outcome r = cl({"--json", "rom", "flash", c.image}, {}, shell);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    std::string backup = json_at(r.result.out, {"backup"});
    ASSERT_EQ(backup.rfind("\"rom-backup-", 0), 0u) << r.result.out;
    backup = backup.substr(1, backup.size() - 2);
    EXPECT_EQ(get("work/" + backup), old_rom) << c.shell;
    EXPECT_EQ(r.result.err.substr(0, r.result.err.find('\n') + 1),
              std::string(c.image) +
                  " is not a file in a folder: the backup goes in the current directory.\n")
        << c.shell;
    EXPECT_EQ(rom(), padded(image));
    fs::remove_all(path("work"));
  }
}

// A signal or a pulled cable in each phase of a flash: the exit status, the
// lines under -q (the backup's path, and what the ROM holds now), the JSON
// result, the backup file and the ROM the cartridge is left with. The
// cartridge acts at an exact command (CARTSIM_IN_PROCESS_AT).
struct ending_case {
  const char *name;
  const char *at;
  int status;
  const char *result;
  std::string err;
  const char *rom_state;
  bool backup;   // b.bin saved (and named in the JSON)
  bool new_rom;  // the cartridge holds the image (with the fault's byte wrong)
  const char *faults = "";
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

const std::string SAVED = "Saved the ROM as it was to b.bin.\n";

class CartlinkFlashEndings : public CartlinkRom, public ::testing::WithParamInterface<ending_case> {
protected:
  void check(const ending_case &c) {
    fs::remove(path("b.bin"));
    process_options at;
    at.env["CARTSIM_IN_PROCESS_AT"] = c.at;
    const strings faults = *c.faults ? strings{"--faults", c.faults} : strings{};
    tool_outcome r =
        cl({"-q", "--json", "rom", "flash", "image.bin", "--backup", "b.bin"}, faults, at);
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(r.result.err, c.err);
    EXPECT_EQ(json_at(r.result.out, {"ok"}), "false");
    EXPECT_EQ(json_at(r.result.out, {"result"}), quoted(c.result));
    EXPECT_EQ(json_at(r.result.out, {"rom_state"}), quoted(c.rom_state));
    EXPECT_EQ(json_at(r.result.out, {"backup"}), c.backup ? quoted("b.bin") : "null");
    EXPECT_EQ(json_at(r.result.out, {"mode_name"}), quoted("reflash"));
    EXPECT_EQ(json_at(r.result.out, {"verified"}), "false");
    EXPECT_EQ(exists("b.bin"), c.backup);
    if (c.backup) {
      EXPECT_EQ(get("b.bin"), old_rom);
    }
    bytes flashed = padded(image);
    if (*c.faults) flashed[5] = static_cast<uint8_t>(~flashed[5]);
    EXPECT_EQ(rom(), c.new_rom ? flashed : old_rom);
    EXPECT_EQ(names(), c.backup ? (strings{"b.bin", "image.bin", "old.rom"})
                                : (strings{"image.bin", "old.rom"}));
  }
};

// Each case is a test of its own, so that the whole-ROM flashes run side by
// side.
TEST_P(CartlinkFlashEndings, SaysWhatTheRomHolds) { check(GetParam()); }

const ending_case first_flash_endings[] = {
    {"SIGTERM in the backup read", "15 1 read 80040000+256", 143, "interrupted",
     "Interrupted.\n" + NOT_CHANGED, "unchanged", false, false},
    {"SIGTERM while the image is sent", "15 1 write 80040000+256", 143, "interrupted",
     SAVED + "Interrupted.\n" + NOT_CHANGED, "unchanged", true, false},
    {"SIGTERM in the wait for 'U'", "15 1 flash ok", 143, "interrupted",
     SAVED + "Interrupted.\n" + KEEP_POWER + RESTORE_B, "unknown", true, true},
    {"SIGINT in the read-back", "2 2 read 80040000+256", 130, "interrupted",
     SAVED + "Interrupted.\n" + RESTORE_B, "unknown", true, true},
    {"cable pulled in the backup read", "hangup 1 read 80040000+256", 1, "link_failed",
     "The link broke off while reading the block at 0x80040100" + ON_THE_PORT + NOT_CHANGED,
     "unchanged", false, false},
    {"cable pulled in the wait for 'U'", "hangup 1 flash ok", 1, "link_failed",
     SAVED + "The link broke off while the cartridge programmed its ROM" + ON_THE_PORT + RESTORE_B,
     "unknown", true, true},
    {"cable pulled in the read-back", "hangup 2 read 80040000+256", 1, "link_failed",
     SAVED + "The link broke off while reading the block at 0x80040100" + ON_THE_PORT + RESTORE_B,
     "unknown", true, true},
};

// A read-back that differs has the whole image sent and flashed again: cut
// short there, the ROM is as the first flash left it.
const ending_case second_flash_endings[] = {
    {"SIGTERM while the image is sent again", "15 2 write 80040000+256", 143, "interrupted",
     SAVED + "Interrupted.\n" + RESTORE_B, "unknown", true, true, "corrupt-flash=5"},
    {"cable pulled while the image is sent again", "hangup 2 write 80040000+256", 1, "link_failed",
     SAVED + "The link broke off while sending the block at 0x80040100" + ON_THE_PORT + RESTORE_B,
     "unknown", true, true, "corrupt-flash=5"},
    {"cable pulled in the second wait for 'U'", "hangup 2 flash ok", 1, "link_failed",
     SAVED + "The link broke off while the cartridge programmed its ROM" + ON_THE_PORT + RESTORE_B,
     "unknown", true, true, "corrupt-flash=5"},
    {"SIGINT in the second read-back", "2 3 read 80040000+256", 130, "interrupted",
     SAVED + "Interrupted.\n" + RESTORE_B, "unknown", true, true, "corrupt-flash=5"},
};

std::string ending_name(const ::testing::TestParamInfo<ending_case> &info) {
  std::string name = info.param.name;
  for (char &ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(FirstFlash, CartlinkFlashEndings, ::testing::ValuesIn(first_flash_endings),
                         ending_name);
INSTANTIATE_TEST_SUITE_P(SecondFlash, CartlinkFlashEndings,
                         ::testing::ValuesIn(second_flash_endings), ending_name);

// The command that restores the ROM is one a shell takes as it is printed,
// for the port the flash used, with --force where the file would be
// refused without it (an erased ROM); without a backup it names the image,
// where the image has a name to give.
TEST_F(CartlinkFlashSafety, TheRestoreCommandIsOneToRunAsItIs) {
  put("erased.bin", bytes(ROM_SIZE, 0xFF));
  const std::string may_be = "The ROM may be partly programmed";
  const struct {
    strings args;
    strings sim_options;
    const char *shell;
    std::string restore;
  } cases[] = {
      {{"-p", "2", "rom", "flash", "image.bin", "--backup", "it's old.bin"},
       {"--rom", "erased.bin", "--lpt", "2"},
       "",
       ". Keep the PSX on and the reflash tool running, and run: cartlink rom flash -p 2 "
       "--force 'it'\\''s old.bin'\n"},
      {{"rom", "flash", "erased.bin", "--force", "--no-backup"},
       {"--rom", "old.rom"},
       "",
       ", and no backup was taken. Keep the PSX on and the reflash tool running, and flash it "
       "again: cartlink rom flash --force erased.bin\n"},
      {{"rom", "flash", "-", "--no-backup"},
       {"--rom", "old.rom"},
       "exec \"$0\" \"$@\" < image.bin",
       ", and no backup was taken. Keep the PSX on and the reflash tool running, and flash the "
       "image again.\n"},
  };
  for (const auto &c : cases) {
    process_options at;
    at.env["CARTSIM_IN_PROCESS_AT"] = "hangup 1 flash ok";
    at.env["CARTLINK_LPT2"] = "";  // no real port; the cartridge answers on the one it is given
    at.tool_shell = c.shell;
    strings args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool_outcome r = run("cartlink", args, c.sim_options, at);
    EXPECT_EQ(r.result.status, 1) << c.restore;
    const std::string &err = r.result.err;
    EXPECT_EQ(err.substr(std::min(err.size(), err.find(may_be))), may_be + c.restore);
  }
  EXPECT_EQ(get("it's old.bin"), bytes(ROM_SIZE, 0xFF));
}

// Full disks, on small tmpfs mounts (where this test may mount them): the
// output fails before the cartridge is woken, says why, and leaves nothing.
TEST_F(CartlinkFlashSafety, AFullOrReadOnlyDiskIsFoundBeforeTheCartridgeIsWoken) {
  small_tmpfs full(path("full"), 64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.problem();
  small_tmpfs ro(path("ro"), 64 * 1024);
  ASSERT_TRUE(ro.mounted()) << ro.problem();
  put("ro/image.bin", image);
  ASSERT_TRUE(ro.make_read_only());
  const struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"rom", "backup", "full/rom.bin"},
       "Cannot write the ROM to full/rom.bin: No space left on device.\n"},
      {{"rom", "flash", "image.bin", "--backup", "full/b.bin"},
       "Cannot write the backup to full/b.bin: No space left on device; use --backup FILE or "
       "--no-backup.\n"},
      {{"get", "80010000", "20000", "full/m.bin"},
       "Cannot write full/m.bin: No space left on device.\n"},
  };
  for (const auto &c : cases) {
    tool_outcome r = cl(c.args);
    EXPECT_EQ(r.result.status, 1) << c.err;
    EXPECT_EQ(r.result.err, c.err);
    EXPECT_EQ(r.log, strings{}) << c.err;
    EXPECT_TRUE(fs::is_empty(path("full"))) << c.err;
  }

  // The default backup beside an image in a read-only folder.
  tool_outcome r = cl({"rom", "flash", "ro/image.bin"});
  EXPECT_EQ(r.result.status, 1);
  const std::string &err = r.result.err;
  EXPECT_EQ(err.rfind("Cannot write the backup to ro/rom-backup-", 0), 0u) << err;
  const std::string end = ": Read-only file system; use --backup FILE or --no-backup.\n";
  EXPECT_EQ(err.size() > end.size() ? err.substr(err.size() - end.size()) : err, end);
  EXPECT_EQ(r.log, strings{});
}

}  // namespace
