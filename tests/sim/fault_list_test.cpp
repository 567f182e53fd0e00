// SPDX-License-Identifier: GPL-2.0-or-later
// The fault list syntax of cartsim's --faults option.
#include <gtest/gtest.h>

#include <string>

#include "cartridge_faults.h"

namespace {

TEST(FaultList, EveryItemSetsItsFault) {
  cartridge_faults f;
  std::string error;
  ASSERT_TRUE(parse_fault_list(
      "checksum=0:3:10,checksum-share=0.25,late=7,late=900@2:5,"
      "late-from-block=300@4,stall=12,hangup=0,refuse-B=05,refuse-U=ff,flash-status=3c,"
      "wake=a:4,fallback=v",
      f, error))
      << error;
  EXPECT_EQ(f.checksum_blocks, (std::vector<uint32_t>{0, 3, 10}));
  EXPECT_DOUBLE_EQ(f.checksum_share, 0.25);
  ASSERT_EQ(f.late.size(), 3u);
  EXPECT_EQ(f.late[0].reads, 7u);
  EXPECT_TRUE(f.late[0].exchanges.empty());
  EXPECT_FALSE(f.late[0].from_block);
  EXPECT_EQ(f.late[1].reads, 900u);
  EXPECT_EQ(f.late[1].exchanges, (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(f.late[2].reads, 300u);
  EXPECT_TRUE(f.late[2].exchanges.empty());
  EXPECT_EQ(f.late[2].from_block, 4u);
  EXPECT_EQ(f.stall_after, 12u);
  EXPECT_EQ(f.hangup_after, 0u);
  EXPECT_EQ(f.refuse_rom_to_ram, 0x05);
  EXPECT_EQ(f.refuse_flash, 0xFF);
  EXPECT_EQ(f.flash_status, 0x3C);
  EXPECT_EQ(f.wake_nibble, 0x0A);
  EXPECT_EQ(f.wake_count, 4u);
  EXPECT_EQ(f.fallback, 'v');

  // The late rules combine: the largest that applies; the one from block 4
  // once that block has begun.
  EXPECT_EQ(late_reads_for(f, 0, 0), 7u);
  EXPECT_EQ(late_reads_for(f, 5, 0), 900u);
  EXPECT_EQ(late_reads_for(f, 6, 4), 7u);
  EXPECT_EQ(late_reads_for(f, 6, 5), 300u);
  EXPECT_EQ(late_reads_for(f, 5, 5), 900u);

  cartridge_faults all;
  ASSERT_TRUE(parse_fault_list("wake=2", all, error));
  EXPECT_EQ(all.wake_count, 0u);  // every probe
}

TEST(FaultList, BadItemsAreRefusedAndChangeNothing) {
  const char *bad[] = {"",
                       "checksum",
                       "checksum=",
                       "checksum=1:",
                       "checksum=-1",
                       "checksum-share=1.5",
                       "checksum-share=x",
                       "late=",
                       "late=5@",
                       "late=x@1",
                       "late-from-block=5",
                       "late-from-block=5@",
                       "late-from-block=@1",
                       "late-from-block=5@1:2",
                       "stall=-1",
                       "hangup=1x",
                       "refuse-B=100",
                       "refuse-U=",
                       "flash-status=g",
                       "wake=",
                       "wake=10",
                       "wake=3:0",
                       "wake=3:",
                       "fallback=x",
                       "fallback=",
                       "noise=1",
                       "stall=1,,hangup=2",
                       "stall=99999999999"};
  for (const char *list : bad) {
    cartridge_faults f;
    f.stall_after = 42;
    std::string error;
    EXPECT_FALSE(parse_fault_list(list, f, error)) << list;
    EXPECT_EQ(f.stall_after, 42u) << list;
    EXPECT_EQ(error.rfind("bad fault \"", 0), 0u) << list << ": " << error;
  }
  cartridge_faults f;
  std::string error;
  EXPECT_FALSE(parse_fault_list("stall=1,late=q", f, error));
  EXPECT_EQ(error, "bad fault \"late=q\"");
}

TEST(FaultList, CorruptFlashSpoilsTheListedRomBytesOnly) {
  cartridge_faults f;
  std::string error;
  ASSERT_TRUE(parse_fault_list("corrupt-flash=0:3:99", f, error)) << error;
  uint8_t rom[4] = {0x00, 0x5A, 0xFF, 0x0F};
  corrupt_programmed_rom(f, rom, sizeof rom);  // 99 lies past the end: left alone
  EXPECT_EQ(std::vector<uint8_t>(rom, rom + 4), (std::vector<uint8_t>{0xFF, 0x5A, 0xFF, 0xF0}));
  for (const char *bad : {"corrupt-flash=", "corrupt-flash=1:", "corrupt-flash=x"}) {
    cartridge_faults g;
    EXPECT_FALSE(parse_fault_list(bad, g, error)) << bad;
  }
}

}  // namespace
