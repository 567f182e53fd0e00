// SPDX-License-Identifier: GPL-2.0-or-later
// The regions cartlink put names, and where a put must stop: the running
// reflash tool in every RAM window and mirror, and the mirrors themselves.
#include <gtest/gtest.h>

#include "psx_memory.h"

namespace {

// The rows sit on both sides of the region borders, so a border that is off by one shows:
// 0x007FFFFF is still RAM, 0x00800000 is not. RAM is tried at 0x00000000, 0x80000000 and
// 0xA0000000 and must give the same key in each window.
TEST(PsxMemory, EachAddressFallsInItsRegion) {
  const struct {
    uint32_t address;
    const char *key;
  } cases[] = {
      {0x00000000, "ram"},       {0x007FFFFF, "ram"},        {0x00800000, "other"},
      {0x80000000, "ram"},       {0xA07FFFFF, "ram"},        {0x1F000000, "expansion"},
      {0xBF7FFFFF, "expansion"}, {0x1F800000, "scratchpad"}, {0x9F8003FF, "scratchpad"},
      {0x1F800400, "other"},     {0xBF800000, "other"},  // no scratchpad in kseg1
      {0x1F801000, "io"},        {0xBF801FFF, "io"},         {0x1F802000, "expansion"},
      {0x1F804000, "other"},     {0x1FA00000, "expansion"},  {0x1FC00000, "other"},
      {0x20000000, "other"},     {0x7FFFFFFF, "other"},      {0xFFFE0130, "other"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(region_key(region_of(c.address)), c.key) << std::hex << c.address;
}

// The last argument picks the form: false gives names for a reader joined by ", then ", true gives
// keys joined by "+", both in order of address.
TEST(PsxMemory, ARangeNamesEachRegionItCrossesOnce) {
  EXPECT_EQ(regions_of_range(0x80010000, 0x100000, false), "RAM");
  // 0x1F8003F0 + 0x20 ends at 0x1F800410, 0x10 bytes past the end of the scratchpad.
  EXPECT_EQ(regions_of_range(0x1F8003F0, 0x20, false), "scratchpad, then other");
  EXPECT_EQ(regions_of_range(0x1F8003F0, 0x1000, true), "scratchpad+other+io");
  EXPECT_EQ(regions_of_range(0x7FFFFF00, 0x200, true), "other+ram");
  // This range ends at exactly 2^32, which is 0 in 32 bits, so a wrapped end would make it look
  // empty or backwards.
  EXPECT_EQ(regions_of_range(0xFFFFFF00, 0x100, true), "other");
  // A length of 0 still names the region of its start address.
  EXPECT_EQ(regions_of_range(0x1F801000, 0, false), "I/O ports");  // nothing written
}

// The distance is the number of bytes that may go out before the first refused one. From
// 0x80010000 the running tool at 0x801F0000 leaves 0x1E0000; without it the first mirror at
// 0x80200000 leaves 0x1F0000. An empty reason means that nothing is refused up to the end of the
// address space.
TEST(PsxMemory, APutStopsBeforeTheToolOnlyWhileItRunsAndBeforeEveryMirror) {
  const struct {
    uint32_t address;
    bool tool_running;
    uint64_t distance;
    const char *reason;
  } cases[] = {
      {0x80010000, true, 0x1E0000,
       "overwrite the reflash tool, which runs at 0x801f0000 to 0x801fffff"},
      {0x801FFFFF, true, 0, "overwrite the reflash tool, which runs at 0x801f0000 to 0x801fffff"},
      {0x00000000, true, 0x1F0000,
       "overwrite the reflash tool, which runs at 0x001f0000 to 0x001fffff"},
      {0xA01F0000, true, 0, "overwrite the reflash tool, which runs at 0xa01f0000 to 0xa01fffff"},
      {0x80010000, false, 0x1F0000,
       "reach a mirror of main RAM past its first 2 MiB at 0x80200000, whose bytes land at "
       "0x80000000"},
      {0x805F0000, false, 0,
       "reach a mirror of main RAM past its first 2 MiB at 0x805f0000, whose bytes land at "
       "0x801f0000"},
      {0x1F000000, true, 0x801F0000 - 0x1F000000,
       "overwrite the reflash tool, which runs at 0x801f0000 to 0x801fffff"},
      {0x1F000000, false, 0x80200000 - 0x1F000000,
       "reach a mirror of main RAM past its first 2 MiB at 0x80200000, whose bytes land at "
       "0x80000000"},
      {0xA0800000, true, 0x100000000ull - 0xA0800000, ""},
  };
  for (const auto &c : cases) {
    put_limit limit = first_refused_byte(c.address, c.tool_running);
    EXPECT_EQ(limit.distance, c.distance) << std::hex << c.address;
    EXPECT_EQ(limit.reason, c.reason) << std::hex << c.address;
  }
}

}  // namespace
