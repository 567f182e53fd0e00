// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's ROM jobs: backup, verify and flash, in process
// (cartlink_rom_fixture.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cartlink_rom_fixture.h"
#include "json_query.h"

namespace {

// A backup is the ROM as it is, and it leaves the cartridge in the reflash
// tool's mode.
TEST_F(CartlinkRom, BackupSavesTheWholeRom) {
  tool_outcome o = cl({"--json", "rom", "backup", "rom.bin"}, {"--rom-time", "10"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.err, "Reading the ROM...\nSaved the ROM to rom.bin.\n");
  EXPECT_EQ(get("rom.bin"), old_rom);
  EXPECT_EQ(rom(), old_rom);
  EXPECT_EQ(json_at(o.result.out, {"backup"}), "\"rom.bin\"");
  // Three lines of greeting, one for the copy from ROM to RAM, 2048 for the blocks read (512 KiB /
  // 256 = 2048) and one last mode query. It is an ASSERT because the iterators below, which go up
  // to the fourth entry, would run past the end of a shorter log.
  ASSERT_EQ(o.log.size(), 3u + 1u + 2048u + 1u);
  EXPECT_EQ(strings(o.log.begin(), o.log.begin() + 4),
            (strings{"wake", "mode 48", "wake", "rom to ram ok"}));
  // The query at the end still answers 48, which is how the test sees that the backup did not take
  // the PSX out of the reflash tool.
  EXPECT_EQ(o.log.back(), "mode 48");
}

// The order of the messages is the order of the work: the old ROM is read and saved before the
// image is sent, and the last read is the verify. The image has 1000 bytes, so 524288 - 1000 =
// 523288 are filled with 0xFF.
TEST_F(CartlinkRom, FlashBacksUpProgramsAndVerifies) {
  tool_outcome r = cl({"rom", "flash", "image.bin", "--backup", "before.bin"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err,
            "Reading the ROM...\nSaved the ROM as it was to before.bin.\nThe last 523288 bytes of "
            "the ROM will be 0xFF.\nSending the "
            "image...\nFlashing...\n"
            "Reading the ROM...\nFlashed and verified image.bin.\n");
  EXPECT_EQ(get("before.bin"), old_rom);
  EXPECT_EQ(rom(), padded(image));
  EXPECT_TRUE(has(r.log, "flash ok"));
}

// By default the backup is a new file next to the image, named for when it
// was taken, and the user is told its name.
TEST_F(CartlinkRom, FlashBacksUpToAFileNamedForItsTime) {
  // With neither --backup nor --no-backup the tool chooses the name. As the name holds the time,
  // the test takes it from the JSON instead of expecting a fixed one.
  tool_outcome d = cl({"--json", "rom", "flash", "image.bin"});
  EXPECT_EQ(d.result.status, 0) << d.result.err;
  std::string backup = json_at(d.result.out, {"backup"});
  // rfind from position 0 matches at the very start or not at all. The opening quote is part of
  // the prefix, as json_at gives a string with its quotes. Stopping here on a mismatch keeps the
  // substr below from cutting a null or an empty answer.
  ASSERT_EQ(backup.rfind("\"rom-backup-", 0), 0u) << d.result.out;
  backup = backup.substr(1, backup.size() - 2);
  EXPECT_EQ(get(backup), old_rom);
  EXPECT_NE(d.result.err.find("Saved the ROM as it was to " + backup + ".\n"), std::string::npos)
      << d.result.err;
  EXPECT_EQ(json_at(d.result.out, {"flashed"}), "true");
  EXPECT_EQ(json_at(d.result.out, {"verified"}), "true");
  EXPECT_EQ(json_at(d.result.out, {"matches"}), "true");
  EXPECT_EQ(json_at(d.result.out, {"image_size"}), "1000");
  EXPECT_EQ(json_at(d.result.out, {"padding"}), "523288");
  EXPECT_EQ(rom(), padded(image));
}

// An image shorter than the ROM leaves the rest 0xFF, and the flash says
// how much in one line, before it programs; a full image says nothing.
TEST_F(CartlinkRom, AShortImageSaysHowMuchOfTheRomBecomesFF) {
  // 201 KiB leave 512 - 201 = 311 KiB, which is 318464 bytes in JSON. A rest that is a whole
  // number of KiB is given in KiB, unlike the 523288 bytes of the 1000-byte image.
  put("short.bin", bootable_rom(pattern(201 * 1024, 4)));
  // The ROM is read even with --no-backup and --no-verify, because the flash first compares it
  // with the image to see whether there is anything to do.
  tool_outcome r = cl({"--json", "rom", "flash", "short.bin", "--no-backup", "--no-verify"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            "Reading the ROM...\nThe last 311 KiB of the ROM will be 0xFF.\nSending the "
            "image...\nFlashing...\nFlashed short.bin (not read back: --no-verify).\n");
  EXPECT_EQ(json_at(r.result.out, {"padding"}), "318464");

  put("full.bin", bootable_rom(pattern(ROM_SIZE, 5)));
  // Image and ROM are the same size: the line about 0xFF is gone from the messages, but the JSON
  // field stays, as 0 and not null.
  tool_outcome full = cl({"--json", "rom", "flash", "full.bin", "--no-backup", "--no-verify"});
  EXPECT_EQ(full.result.err,
            "Reading the ROM...\nSending the image...\nFlashing...\nFlashed full.bin (not read "
            "back: --no-verify).\n");
  EXPECT_EQ(json_at(full.result.out, {"padding"}), "0");
}

// A ROM read back wrong is sent and flashed once more in full; read back
// wrong again, it holds neither image: the user is told how to put the old
// one back.
TEST_F(CartlinkRom, AVerifyThatFailsNamesTheOffsetAndKeepsTheBackup) {
  // The fault names two offsets, 5 and 70000, and strikes both flashes, so the second try fails
  // too. The message gives the lower offset, 0x00005, and the count of 2.
  tool_outcome r = cl({"rom", "flash", "image.bin", "--backup", "before.bin"},
                      {"--faults", "corrupt-flash=5:70000"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "flash ok"), 2);
  const std::string &err = r.result.err;
  // If the text is not found, find gives npos and min turns that into the length. substr then
  // returns an empty string and the comparison fails, where npos itself would make substr throw.
  EXPECT_EQ(err.substr(std::min(err.size(), err.find("Reading the ROM...\nThe ROM read back"))),
            "Reading the ROM...\nThe ROM read back differs from image.bin at offset 0x00005, 2 "
            "bytes in all: sending the whole image again.\nSending the image...\nFlashing...\n"
            "Reading the ROM...\nVerify failed: the ROM differs from image.bin at offset 0x00005, "
            "2 bytes in all.\n"
            "The ROM may be partly programmed. Keep the PSX on and the reflash tool running, and "
            "run: cartlink rom flash before.bin\n");
  EXPECT_EQ(get("before.bin"), old_rom);
}

TEST_F(CartlinkRom, AVerifyThatFailsWithoutABackupSaysSoInJson) {
  tool_outcome j =
      cl({"--json", "rom", "flash", "image.bin", "--no-backup"}, {"--faults", "corrupt-flash=700"});
  EXPECT_EQ(j.result.status, 1);
  EXPECT_EQ(json_at(j.result.out, {"ok"}), "false");
  EXPECT_EQ(json_at(j.result.out, {"result"}), "\"verify_failed\"");
  // 700 is 0x2bc. JSON writes the offset with eight hex digits where the messages use five.
  EXPECT_EQ(json_at(j.result.out, {"first_difference"}), "\"0x000002bc\"");
  EXPECT_EQ(json_at(j.result.out, {"differing_bytes"}), "1");
  EXPECT_EQ(json_at(j.result.out, {"backup"}), "null");
  EXPECT_EQ(json_at(j.result.out, {"matches"}), "false");
  // flashed says that programming was carried out, verified that the ROM read back matched, so the
  // two differ here. rom_state is unknown and not unchanged, because the ROM has been programmed.
  EXPECT_EQ(json_at(j.result.out, {"flashed"}), "true");
  EXPECT_EQ(json_at(j.result.out, {"verified"}), "false");
  EXPECT_EQ(json_at(j.result.out, {"rom_state"}), "\"unknown\"");
  // 2048 blocks of 256 bytes a pass: the whole 512 KiB is sent, padding included, although the
  // image has 1000 bytes.
  EXPECT_EQ(json_at(j.result.out, {"blocks_sent"}), "4096");  // the image, then once more
  EXPECT_EQ(std::count(j.log.begin(), j.log.end(), "flash ok"), 2);
  const std::string &err = j.result.err;
  EXPECT_EQ(err.substr(std::min(err.size(), err.find("The ROM may"))),
            "The ROM may be partly programmed, and no backup was taken. Keep the PSX on and the "
            "reflash tool running, and flash it again: cartlink rom flash image.bin\n");
  EXPECT_EQ(names(), (strings{"image.bin", "old.rom"}));
}

TEST_F(CartlinkRom, AFlashIsSkippedWhenTheRomHoldsTheImageAlready) {
  // The cartridge's own contents become the image for the flashes below, so the comparison has to
  // find them equal.
  tool_outcome backup = cl({"rom", "backup", "now.bin"});
  ASSERT_EQ(backup.result.status, 0) << backup.result.err;
  EXPECT_EQ(get("now.bin"), old_rom);
  // Compared first, saved only to flash: neither the default backup nor
  // the one asked for is written.
  for (const strings &backup : {strings{}, strings{"--backup", "b.bin"}}) {
    strings args = {"--json", "rom", "flash", "now.bin"};
    args.insert(args.end(), backup.begin(), backup.end());
    tool_outcome r = cl(args);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err,
              "Reading the ROM...\nThe ROM already holds now.bin: nothing to flash.\n");
    EXPECT_FALSE(has(r.log, "flash ok"));
    EXPECT_EQ(rom(), old_rom);
    EXPECT_EQ(names(), (strings{"image.bin", "now.bin", "old.rom"}));
    EXPECT_EQ(json_at(r.result.out, {"backup"}), "null");
    EXPECT_EQ(json_at(r.result.out, {"rom_state"}), "\"unchanged\"");
    EXPECT_EQ(json_at(r.result.out, {"flashed"}), "false");
    // Nothing was programmed, yet verified is true: the comparison that let the flash be skipped
    // has already shown that the ROM holds the image.
    EXPECT_EQ(json_at(r.result.out, {"verified"}), "true");
  }

  // Verify compares without changing anything.
  EXPECT_EQ(cl({"rom", "verify", "now.bin"}).result.status, 0);
  // A difference ends with status 1, so a script can tell it from a match without reading the
  // messages.
  tool_outcome v = cl({"rom", "verify", "image.bin"});
  EXPECT_EQ(v.result.status, 1);
  EXPECT_FALSE(has(v.log, "flash ok"));
  EXPECT_EQ(rom(), old_rom);
  const bytes expected = padded(image);
  // The expected offset and count are worked out from the fixture's data, apart from the tool.
  // first starts at ROM_SIZE, above every index, so that min takes the first index that differs.
  size_t first = ROM_SIZE, count = 0;
  for (size_t i = 0; i < ROM_SIZE; ++i)
    if (old_rom[i] != expected[i]) {
      first = std::min(first, i);
      ++count;
    }
  char offset[16];
  std::snprintf(offset, sizeof offset, "0x%05zx", first);
  EXPECT_EQ(v.result.err, "Reading the ROM...\nThe ROM differs from image.bin: first at offset " +
                              std::string(offset) + ", " + std::to_string(count) +
                              " bytes in all.\n");
}

// The refusal reads the same for a file with no ID at all and for one whose ID is cut off, so both
// cases build it here from the file name.
std::string no_boot_header(const std::string &file) {
  return file +
         " has no boot header: the ID \"Licensed by Sony Computer Entertainment Inc.\" is neither "
         "at 0x04 (post-boot, after its entry point at 0x00) nor at 0x84 (pre-boot, after its "
         "entry point at 0x80), and the PSX starts no cartridge without it; --force flashes it "
         "all the same.\n";
}

TEST_F(CartlinkRom, ImagesThatAreNoRomAreRefusedBeforeTheCartridgeIsWoken) {
  put("erased.bin", bytes(4096, 0xFF));
  // The eight letters at the start are enough for the file to be taken for a PS-X EXE; the rest of
  // its header is zero.
  bytes exe(0x900, 0);
  std::copy_n("PS-X EXE", 8, exe.begin());
  put("game.exe", exe);
  put("game.elf", bytes{0x7F, 'E', 'L', 'F', 1, 1, 1});
  put("empty.bin", bytes{});
  put("big.bin", bytes(ROM_SIZE + 1, 0));
  put("noboot.bin", pattern(4096, 5));
  // The ID has 44 characters and starts at 0x84. The file is cut to 0x84 + 43 = 175 bytes, so a
  // check that compared just the start of the ID, or read past the end of the file, would show up
  // here.
  bytes cut = bootable_rom(pattern(0x200, 5));
  cut.resize(0x84 + 43);  // the ID one byte short
  put("cut.bin", cut);
  const struct {
    const char *file;
    std::string err;
  } cases[] = {
      {"erased.bin",
       "erased.bin holds nothing but 0xFF bytes (an erased ROM); --force flashes it all the "
       "same.\n"},
      {"game.exe",
       "game.exe is a PS-X EXE, a program to run (cartlink run), not a ROM image; --force flashes "
       "it "
       "all the same.\n"},
      {"game.elf",
       "game.elf is an ELF file, a program to run (cartlink run), not a ROM image; --force flashes "
       "it "
       "all the same.\n"},
      {"empty.bin", "empty.bin is empty.\n"},
      {"big.bin", "big.bin is larger than the 512 KiB ROM.\n"},
      {"missing.bin", "Cannot open file [missing.bin]: No such file or directory.\n"},
      {"noboot.bin", no_boot_header("noboot.bin")},
      {"cut.bin", no_boot_header("cut.bin")},
  };
  for (const auto &c : cases) {
    tool_outcome r = cl({"rom", "flash", c.file});
    EXPECT_EQ(r.result.status, 1) << c.file;
    EXPECT_EQ(r.result.err, c.err) << c.file;
    // An empty log means that not even a wake was sent.
    EXPECT_EQ(r.log, strings{}) << c.file;
  }
  // No rom-backup file is among the names: the refusal comes before a backup is made, and
  // missing.bin is not created either.
  EXPECT_EQ(names(), (strings{"big.bin", "cut.bin", "empty.bin", "erased.bin", "game.elf",
                              "game.exe", "image.bin", "noboot.bin", "old.rom"}));

  // --force lifts the refusal of an erased image and, below, of one without a boot header. The ROM
  // then reads 0xFF throughout, the image's 4096 bytes and the padding alike.
  tool_outcome forced = cl({"rom", "flash", "erased.bin", "--force", "--no-backup", "--no-verify"});
  EXPECT_EQ(forced.result.status, 0) << forced.result.err;
  EXPECT_EQ(rom(), bytes(ROM_SIZE, 0xFF));
  tool_outcome no_header =
      cl({"rom", "flash", "noboot.bin", "--force", "--no-backup", "--no-verify"});
  EXPECT_EQ(no_header.result.status, 0) << no_header.result.err;
  EXPECT_EQ(rom(), padded(pattern(4096, 5)));
}

// Either header will do: the post-boot one alone, or the pre-boot one.
TEST_F(CartlinkRom, AnImageWithEitherBootHeaderFlashes) {
  for (uint32_t at : {0x00u, 0x80u}) {
    const bytes bootable = bootable_rom(pattern(3000, 6), at);
    put("boot.bin", bootable);
    tool_outcome r = cl({"rom", "flash", "boot.bin", "--no-backup"});
    EXPECT_EQ(r.result.status, 0) << at << ": " << r.result.err;
    EXPECT_EQ(rom(), padded(bootable)) << at;
  }
}

// rom info on an image names both headers with their entry points and
// messages, the size used, and the sums of the file and of the padded ROM
// (CRC-32 and SHA-256 as Python's zlib and hashlib give them). The
// cartridge is never woken.
TEST_F(CartlinkRom, InfoShowsAnImagesHeadersAndSums) {
  // The two calls stack: the second puts its header at 0x80 into an image that already has one at
  // 0x00. The 100 bytes of 0xFF added afterwards make the file 2100 bytes long while used stays at
  // 2000, as 0xFF at the end is not counted.
  bytes info = bootable_rom(pattern(2000, 8), 0x00, 0x80030000, "post");
  info = bootable_rom(info, 0x80, 0x1F000100, "pre\x01\"");
  info.resize(2100, 0xFF);
  put("info.bin", info);
  tool_outcome t = cl({"rom", "info", "info.bin"});
  EXPECT_EQ(t.result.status, 0) << t.result.err;
  EXPECT_EQ(t.result.err, "");
  EXPECT_EQ(t.result.out,
            "image:     info.bin (2100 bytes)\n"
            "used:      2000 bytes\n"
            "post-boot: entry 0x80030000, message \"post\"\n"
            "pre-boot:  entry 0x1f000100, message \"pre\\x01\\\"\"\n"
            "CRC-32:    c2d8a4a8\n"
            "SHA-256:   d6bf3975b066ca85137bd982dd67cae8ea9b15390da095b8489068b80b066e9c\n"
            "padded to 512 KiB with 0xff:\n"
            "CRC-32:    57d6f9a7\n"
            "SHA-256:   a71890f70fe8f4c7bca2246f4e04199900dc58e54e70532ed863eb1e6e3eaf78\n");
  EXPECT_EQ(t.log, strings{});

  tool_outcome j = cl({"--json", "rom", "info", "info.bin"});
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  EXPECT_EQ(json_at(j.result.out, {"image_size"}), "2100");
  EXPECT_EQ(json_at(j.result.out, {"used"}), "2000");
  EXPECT_EQ(json_at(j.result.out, {"post_boot", "entry"}), "\"0x80030000\"");
  EXPECT_EQ(json_at(j.result.out, {"pre_boot", "message"}), "\"pre\\u0001\\\"\"");
  EXPECT_EQ(json_at(j.result.out, {"crc32"}), "\"c2d8a4a8\"");
  EXPECT_EQ(json_at(j.result.out, {"padded_sha256"}),
            "\"a71890f70fe8f4c7bca2246f4e04199900dc58e54e70532ed863eb1e6e3eaf78\"");

  // Neither header, and all 0xff.
  put("erased.bin", bytes(300, 0xFF));
  tool_outcome e = cl({"--json", "rom", "info", "erased.bin"});
  EXPECT_EQ(json_at(e.result.out, {"used"}), "0");
  EXPECT_EQ(json_at(e.result.out, {"post_boot"}), "null");
  EXPECT_EQ(json_at(e.result.out, {"pre_boot"}), "null");

  tool_outcome missing = cl({"rom", "info", "missing.bin"});
  EXPECT_EQ(missing.result.status, 1);
  EXPECT_EQ(missing.result.err, "Cannot open file [missing.bin]: No such file or directory.\n");
  EXPECT_EQ(missing.result.out, "");
}

// With no file, the ROM as rom backup reads it: the same sums as the image
// the cartridge holds. A fresh cartsim ROM carries a pre-boot header.
TEST_F(CartlinkRom, InfoWithoutAFileReadsTheCartridgesRom) {
  // The two outputs are compared with each other field by field, so the test needs no fixed sums
  // for old.rom.
  tool_outcome file = cl({"--json", "rom", "info", "old.rom"});
  tool_outcome cart = cl({"--json", "rom", "info"});
  EXPECT_EQ(cart.result.status, 0) << cart.result.err;
  EXPECT_EQ(cart.result.err, "Reading the ROM...\n");
  EXPECT_EQ(json_at(cart.result.out, {"image"}), "null");
  EXPECT_EQ(json_at(cart.result.out, {"mode_name"}), "\"reflash\"");
  for (const char *field : {"image_size", "used", "pre_boot", "post_boot", "crc32", "sha256"})
    EXPECT_EQ(json_at(cart.result.out, {field}), json_at(file.result.out, {field})) << field;
  EXPECT_EQ(strings(cart.log.begin(), cart.log.begin() + 4),
            (strings{"wake", "mode 48", "wake", "rom to ram ok"}));
  EXPECT_EQ(rom(), old_rom);

  // Started without cl, so cartsim uses the ROM it makes itself, which has no post-boot header.
  tool_outcome fresh = run("cartlink", {"rom", "info"});
  EXPECT_EQ(fresh.result.status, 0) << fresh.result.err;
  EXPECT_NE(fresh.result.out.find("post-boot: none\n"
                                  "pre-boot:  entry 0x1f000100, message \"cartsim emulated "
                                  "cartridge\"\n"),
            std::string::npos)
      << fresh.result.out;

  tool_outcome game = cl({"rom", "info"}, {"--mode", "game"});
  EXPECT_EQ(game.result.status, 1);
  EXPECT_EQ(game.result.err,
            "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x02 "
            "(game). Restart the PSX into the reflash tool as the cartridge's manual says (with "
            "cartsim: --after-exec reflash, or a new cartsim run).\n");
}

TEST_F(CartlinkRom, FailuresOfTheCartridgeEndTheFlashWithStatus1) {
  const std::string not_changed = "The ROM was not changed.\n";
  const std::string restore =
      "The ROM may be partly programmed. Keep the PSX on and the reflash tool running, and run: "
      "cartlink rom flash b.bin\n";
  const struct {
    const char *fault;
    std::string err_end;
    const char *rom_state;
    const char *backup;  // as JSON
  } cases[] = {
      // A refused command is not begun.
      {"refuse-U=05", "Flashing...\nThe cartridge refused to program its ROM (5).\n" + not_changed,
       "unchanged", "\"b.bin\""},
      {"flash-status=07",
       "Flashing...\nThe cartridge reports that programming failed (status 7).\n" + restore,
       "unknown", "\"b.bin\""},
      {"refuse-B=03",
       "Reading the ROM...\nThe cartridge refused to copy its ROM (3).\n" + not_changed,
       "unchanged", "null"},
  };
  for (const auto &c : cases) {
    // A b.bin left by the case before would make exists() true below, and the last case, in which
    // the ROM cannot be read, expects no file.
    std::filesystem::remove(path("b.bin"));
    tool_outcome r =
        cl({"--json", "rom", "flash", "image.bin", "--backup", "b.bin"}, {"--faults", c.fault});
    EXPECT_EQ(r.result.status, 1) << c.fault;
    const std::string &end = c.err_end;
    const std::string &err = r.result.err;
    // The end alone is compared, since the lines before it depend on how far the flash got. An err
    // shorter than the expected end is compared whole, because the subtraction would wrap around.
    EXPECT_EQ(err.size() >= end.size() ? err.substr(err.size() - end.size()) : err, end) << c.fault;
    EXPECT_EQ(json_at(r.result.out, {"rom_state"}), std::string("\"") + c.rom_state + "\"")
        << c.fault;
    EXPECT_EQ(json_at(r.result.out, {"backup"}), c.backup) << c.fault;
    EXPECT_EQ(exists("b.bin"), std::string(c.backup) != "null") << c.fault;
    // This holds for flash-status=07 as well: the emulator reports a failure and leaves its ROM as
    // it was. The tool has just the report to go by, so it says unknown.
    EXPECT_EQ(rom(), old_rom) << c.fault;
  }
  tool_outcome mode = cl({"rom", "backup", "b.bin"}, {"--mode", "game"});
  EXPECT_EQ(mode.result.status, 1);
  EXPECT_EQ(mode.result.err,
            "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x02 "
            "(game). Restart the PSX into the reflash tool as the cartridge's manual says (with "
            "cartsim: --after-exec reflash, or a new cartsim run).\n");
}

}  // namespace
