// SPDX-License-Identifier: GPL-2.0-or-later
// The fault list syntax of cartsim's --faults option.
#include <gtest/gtest.h>

#include <string>

#include "cartridge_faults.h"

namespace {

// One item of each fault word and what it sets.
struct fault_case {
  // The item goes to the parser whole, and the text before its '=' is what the table coverage test
  // matches against.
  const char *item;
  // A plain function pointer is enough because none of the lambdas captures anything. They return
  // void, which the ASSERT macros inside them need.
  void (*check)(const cartridge_faults &f);
};

// The order counts: ItemsCombineInOneList joins these items as they stand, so moving wake=2 ahead
// of wake=a:4, or changing a late item, changes what that test must expect.
const fault_case fault_cases[] = {
    {"checksum=0:3:10",
     [](const cartridge_faults &f) {
       // The parentheses keep the preprocessor from taking the commas in the braces as separators
       // between macro arguments.
       EXPECT_EQ(f.checksum_blocks, (std::vector<uint32_t>{0, 3, 10}));
     }},
    {"checksum-share=0.25",
     [](const cartridge_faults &f) { EXPECT_DOUBLE_EQ(f.checksum_share, 0.25); }},
    {"late=7",
     [](const cartridge_faults &f) {
       // ASSERT leaves the lambda here if the list is empty, before late[0] is indexed.
       ASSERT_EQ(f.late.size(), 1u);
       EXPECT_EQ(f.late[0].reads, 7u);
       EXPECT_TRUE(f.late[0].exchanges.empty());
     }},
    {"late=900@2:5",
     [](const cartridge_faults &f) {
       ASSERT_EQ(f.late.size(), 1u);
       EXPECT_EQ(f.late[0].reads, 900u);
       EXPECT_EQ(f.late[0].exchanges, (std::vector<uint32_t>{2, 5}));
     }},
    {"late-from-block=300@4",
     [](const cartridge_faults &f) {
       ASSERT_EQ(f.late.size(), 1u);
       EXPECT_EQ(f.late[0].reads, 300u);
       EXPECT_TRUE(f.late[0].exchanges.empty());
       EXPECT_EQ(f.late[0].from_block, 4u);
     }},
    {"stall=12", [](const cartridge_faults &f) { EXPECT_EQ(f.stall_after, 12u); }},
    {"hangup=0", [](const cartridge_faults &f) { EXPECT_EQ(f.hangup_after, 0u); }},
    {"freeze=3", [](const cartridge_faults &f) { EXPECT_EQ(f.freeze_at_block, 3u); }},
    {"refuse-B=05", [](const cartridge_faults &f) { EXPECT_EQ(f.refuse_rom_to_ram, 0x05); }},
    {"refuse-U=ff", [](const cartridge_faults &f) { EXPECT_EQ(f.refuse_flash, 0xFF); }},
    {"flash-status=3c", [](const cartridge_faults &f) { EXPECT_EQ(f.flash_status, 0x3C); }},
    {"copy-status=7", [](const cartridge_faults &f) { EXPECT_EQ(f.copy_status, 0x07); }},
    {"corrupt-flash=0:3:99",
     [](const cartridge_faults &f) {
       EXPECT_EQ(f.corrupt_flash, (std::vector<uint32_t>{0, 3, 99}));
     }},
    {"spoil-staging=4096:7",
     [](const cartridge_faults &f) {
       // The offsets stay in the order written, not sorted.
       EXPECT_EQ(f.spoil_staging, (std::vector<uint32_t>{4096, 7}));
     }},
    {"wake=a:4",
     [](const cartridge_faults &f) {
       EXPECT_EQ(f.wake_nibble, 0x0A);
       EXPECT_EQ(f.wake_count, 4u);
     }},
    {"wake=2",
     [](const cartridge_faults &f) {
       EXPECT_EQ(f.wake_nibble, 0x02);
       EXPECT_EQ(f.wake_count, 0u);  // every probe
     }},
    {"fallback=v", [](const cartridge_faults &f) { EXPECT_EQ(f.fallback, 'v'); }},
};

TEST(FaultList, EveryItemSetsItsFault) {
  for (const fault_case &c : fault_cases) {
    // A fresh object for each item, so a value set by an earlier case cannot satisfy a later
    // check.
    cartridge_faults f;
    std::string error;
    ASSERT_TRUE(parse_fault_list(c.item, f, error)) << c.item << ": " << error;
    // A failure inside a check reports a line of the lambda; the trace adds the item that was
    // being parsed.
    SCOPED_TRACE(c.item);
    c.check(f);
  }
}

TEST(FaultList, EveryWordOfTheTableHasACaseHere) {
  for (const fault_word &word : fault_words()) {
    bool covered = false;
    // rfind from position 0 tests for a prefix. The '=' matters where one word begins another:
    // "checksum=" matches checksum=0:3:10 but not checksum-share=0.25.
    for (const fault_case &c : fault_cases)
      covered = covered || std::string(c.item).rfind(std::string(word.name) + "=", 0) == 0;
    EXPECT_TRUE(covered) << word.name;
  }
}

TEST(FaultList, ItemsCombineInOneList) {
  std::string list;
  // The comma goes only between items, since an empty item makes the parser refuse the list.
  for (const fault_case &c : fault_cases) list += (list.empty() ? "" : ",") + std::string(c.item);
  cartridge_faults f;
  std::string error;
  ASSERT_TRUE(parse_fault_list(list, f, error)) << error;
  // The late rules combine: the largest that applies; the one from block 4
  // once that block has begun.
  EXPECT_EQ(late_reads_for(f, 0, 0), 7u);
  // Exchange 5 is listed in late=900@2:5, so 900 outweighs the 7 that applies to every exchange.
  EXPECT_EQ(late_reads_for(f, 5, 0), 900u);
  // Exchange 6 is in no list, and a third argument of 4 does not yet bring in
  // late-from-block=300@4; 5, on the next line, does.
  EXPECT_EQ(late_reads_for(f, 6, 4), 7u);
  EXPECT_EQ(late_reads_for(f, 6, 5), 300u);
  // All three rules apply here, and the largest of 7, 900 and 300 wins.
  EXPECT_EQ(late_reads_for(f, 5, 5), 900u);
  EXPECT_EQ(f.copy_status, 0x07);
  EXPECT_EQ(f.wake_count, 0u);  // the later wake item holds
}

TEST(FaultList, BadItemsAreRefusedAndChangeNothing) {
  // Some of these fail by range, not form: refuse-B=100 is read as hex, 256, too big for a byte,
  // and wake=10 is 16, too big for a nibble. The last one exceeds 32 bits.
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
                       "freeze=",
                       "freeze=-1",
                       "freeze=1:2",
                       "refuse-B=100",
                       "refuse-U=",
                       "flash-status=g",
                       "copy-status=",
                       "copy-status=1ff",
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
    // A marker value: in "stall=1,,hangup=2" the first item is good, yet 42 must survive, so
    // nothing may be stored until the whole list has parsed.
    f.stall_after = 42;
    std::string error;
    EXPECT_FALSE(parse_fault_list(list, f, error)) << list;
    EXPECT_EQ(f.stall_after, 42u) << list;
    EXPECT_EQ(error.rfind("bad fault \"", 0), 0u) << list << ": " << error;
  }
  cartridge_faults f;
  std::string error;
  EXPECT_FALSE(parse_fault_list("stall=1,late=q", f, error));
  // The message quotes only the refused item, without the good one before it.
  EXPECT_EQ(error, "bad fault \"late=q\"");
}

TEST(FaultList, CorruptFlashSpoilsTheListedRomBytesOnly) {
  cartridge_faults f;
  std::string error;
  ASSERT_TRUE(parse_fault_list("corrupt-flash=0:3:99", f, error)) << error;
  // Listed bytes are inverted, not set to a fixed value: 0x00 becomes 0xFF and 0x0F becomes 0xF0.
  // Offset 3 is the last one inside the array.
  uint8_t rom[4] = {0x00, 0x5A, 0xFF, 0x0F};
  corrupt_programmed_rom(f, rom, sizeof rom);  // 99 lies past the end: left alone
  EXPECT_EQ(std::vector<uint8_t>(rom, rom + 4), (std::vector<uint8_t>{0xFF, 0x5A, 0xFF, 0xF0}));
  for (const char *bad : {"corrupt-flash=", "corrupt-flash=1:", "corrupt-flash=x"}) {
    cartridge_faults g;
    EXPECT_FALSE(parse_fault_list(bad, g, error)) << bad;
  }
}

TEST(FaultList, SpoilStagingSpoilsTheListedStagingBytesOnly) {
  cartridge_faults f;
  std::string error;
  ASSERT_TRUE(parse_fault_list("spoil-staging=4096:7", f, error)) << error;
  uint8_t staging[8] = {};
  // The offset past the end comes first in the list, so it must be skipped without ending the
  // walk: byte 7 still has to change.
  spoil_staging_area(f, staging, sizeof staging);  // 4096 lies past the end: left alone
  EXPECT_EQ(std::vector<uint8_t>(staging, staging + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xFF}));
  // A negative offset has to be refused, not wrapped into a large unsigned one, which would then
  // pass silently as lying past the end.
  for (const char *bad : {"spoil-staging=", "spoil-staging=1:", "spoil-staging=-1"}) {
    cartridge_faults g;
    EXPECT_FALSE(parse_fault_list(bad, g, error)) << bad;
  }
}

}  // namespace
