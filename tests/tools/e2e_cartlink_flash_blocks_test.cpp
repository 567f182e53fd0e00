// SPDX-License-Identifier: GPL-2.0-or-later
// What rom flash sends: after the read that backs the ROM up, the staging
// area holds the ROM, so only the blocks of the image that differ go over
// the cable; a read that needed a second try, or --full, sends them all,
// and a read-back that differs has the whole image sent and flashed again.
#include <algorithm>
#include <string>

#include "cartlink_rom_fixture.h"
#include "json_query.h"

namespace {

using CartlinkFlashBlocks = CartlinkRom;

// The block writes of a command log, as their log lines.
strings writes(const strings &log) {
  strings out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [](const std::string &l) { return l.rfind("write ", 0) == 0; });
  return out;
}

// "write 8004XXXX+256 checksum ok" for each block in [from, to) of the ROM.
strings block_writes(uint32_t from, uint32_t to) {
  strings out;
  for (uint32_t at = from; at < to; at += 256)
    out.push_back(line("write %08x+256 checksum ok", 0x80040000 + at));
  return out;
}

size_t count(const strings &log, const std::string &l) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), l));
}

const std::string HEAD = "Reading the ROM...\nSaved the ROM as it was to b.bin.\n";
const std::string TAIL = "Flashing...\nReading the ROM...\nFlashed and verified new.bin.\n";

TEST_F(CartlinkFlashBlocks, OnlyTheBlocksThatDifferAreSent) {
  bytes one = old_rom, spread = old_rom;
  one[0x52345] ^= 0x01;
  spread[0x100] ^= 0x80;
  for (size_t i = 0x10000; i < 0x20000; ++i) spread[i] = static_cast<uint8_t>(~spread[i]);
  const struct {
    const char *name;
    bytes image;
    strings options;
    std::string sending;
    strings sent;
    int blocks;
  } cases[] = {
      {"one byte",
       one,
       {},
       "Sending 1 of 2048 blocks (the rest already match).\n",
       block_writes(0x52300, 0x52400),
       1},
      {"a byte and 64 KiB",
       spread,
       {},
       "Sending 257 of 2048 blocks (the rest already match).\n",
       [] {
         strings s = block_writes(0x100, 0x200), more = block_writes(0x10000, 0x20000);
         s.insert(s.end(), more.begin(), more.end());
         return s;
       }(),
       257},
      {"--full", one, {"--full"}, "Sending the image...\n", block_writes(0, ROM_SIZE), 2048},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    put("new.bin", c.image);
    std::filesystem::remove(path("b.bin"));
    strings args = {"--json", "rom", "flash", "new.bin", "--backup", "b.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    tool_outcome r = cl(args);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, HEAD + c.sending + TAIL);
    EXPECT_EQ(writes(r.log), c.sent);
    EXPECT_EQ(count(r.log, "flash ok"), 1u);
    EXPECT_EQ(json_at(r.result.out, {"blocks_sent"}), std::to_string(c.blocks));
    EXPECT_EQ(json_at(r.result.out, {"blocks_total"}), "2048");
    EXPECT_EQ(json_at(r.result.out, {"rom_state"}), "\"verified\"");
    EXPECT_EQ(rom(), c.image);
    EXPECT_EQ(get("b.bin"), old_rom);
  }
}

// "read 8004XXXX+256 ok" for each block of the ROM.
strings block_reads() {
  strings out;
  for (uint32_t at = 0; at < ROM_SIZE; at += 256)
    out.push_back(line("read %08x+256 ok", 0x80040000 + at));
  return out;
}

// --full makes the flash every flash was before: 'B' and the ROM read, every
// block of the image sent, 'U', 'B' and the ROM read back, command for
// command, whatever the image changes.
TEST_F(CartlinkFlashBlocks, FullSendsEveryBlockAsAFlashAlwaysDid) {
  bytes one = old_rom, every = old_rom;
  one[0x52345] ^= 0x01;
  for (size_t i = 0; i < ROM_SIZE; i += 256) every[i + 7] = static_cast<uint8_t>(~every[i + 7]);
  strings expected = {"wake", "mode 48", "wake", "rom to ram ok"};
  for (const strings &part :
       {block_reads(), block_writes(0, ROM_SIZE), strings{"flash ok", "mode 48", "rom to ram ok"},
        block_reads(), strings{"mode 48"}})
    expected.insert(expected.end(), part.begin(), part.end());
  for (const bytes *image : {&one, &every}) {
    put("new.bin", *image);
    std::filesystem::remove(path("b.bin"));
    tool_outcome r = cl({"rom", "flash", "new.bin", "--backup", "b.bin", "--full"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.log, expected);
    EXPECT_EQ(rom(), *image);
  }
}

// -v names the blocks sent, as ROM offsets, in one line after the count.
TEST_F(CartlinkFlashBlocks, VerboseNamesTheRangesSent) {
  bytes image = old_rom;
  image[0x100] ^= 0x80;
  for (size_t i = 0x10000; i < 0x20000; ++i) image[i] = static_cast<uint8_t>(~image[i]);
  put("new.bin", image);
  tool_outcome r = cl({"-v", "rom", "flash", "new.bin", "--no-backup"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_NE(r.result.err.find("Sending 257 of 2048 blocks (the rest already match).\nBlocks sent: "
                              "0x00100-0x001ff, 0x10000-0x1ffff.\n"),
            std::string::npos)
      << r.result.err.substr(0, 2000);
  EXPECT_EQ(rom(), image);
}

// Only a read whose every block agreed on its first try tells what the
// staging area holds: one tried again, and every block is sent.
TEST_F(CartlinkFlashBlocks, ABlockReadTwiceMakesTheFlashSendEveryBlock) {
  bytes image = old_rom;
  image[0x52345] ^= 0x01;
  put("new.bin", image);
  tool_outcome r =
      cl({"--json", "rom", "flash", "new.bin", "--backup", "b.bin"}, {"--faults", "checksum=7"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            "Reading the ROM...\nBlock at 0x80040700: 1 try with a wrong checksum.\n"
            "Saved the ROM as it was to b.bin.\nSending the image...\n" +
                TAIL);
  EXPECT_EQ(writes(r.log), block_writes(0, ROM_SIZE));
  EXPECT_EQ(json_at(r.result.out, {"blocks_sent"}), "2048");
  EXPECT_EQ(rom(), image);
}

// The PSX side changed a staging byte after the read (spoil-staging): the
// block holding it is not sent, 'U' programs it wrong, the read-back finds
// it, and the whole image sent again and flashed a second time mends it.
TEST_F(CartlinkFlashBlocks, AStagingAreaChangedAfterTheReadIsFlashedAgainInFull) {
  bytes image = old_rom;
  image[0x52345] ^= 0x01;
  put("new.bin", image);
  tool_outcome r = cl({"--json", "rom", "flash", "new.bin", "--backup", "b.bin"},
                      {"--faults", "spoil-staging=4097"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err,
            HEAD +
                "Sending 1 of 2048 blocks (the rest already match).\nFlashing...\n"
                "Reading the ROM...\nThe ROM read back differs from new.bin at offset 0x01001, "
                "1 byte in all: sending the whole image again.\nSending the image...\n" +
                TAIL);
  strings sent = block_writes(0x52300, 0x52400), all = block_writes(0, ROM_SIZE);
  sent.insert(sent.end(), all.begin(), all.end());
  EXPECT_EQ(writes(r.log), sent);
  EXPECT_EQ(count(r.log, "flash ok"), 2u);
  EXPECT_EQ(count(r.log, "staging spoiled"), 2u);  // after the read, and after the read-back
  EXPECT_EQ(json_at(r.result.out, {"blocks_sent"}), "2049");
  EXPECT_EQ(json_at(r.result.out, {"verified"}), "true");
  EXPECT_EQ(json_at(r.result.out, {"rom_state"}), "\"verified\"");
  EXPECT_EQ(rom(), image);
}

}  // namespace
