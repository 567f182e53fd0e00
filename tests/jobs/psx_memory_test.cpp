// SPDX-License-Identifier: GPL-2.0-or-later
// The regions cartlink put names, and where a put must stop: the kernel's
// RAM, the running reflash tool in every RAM window and mirror, and the
// mirrors themselves.
#include <gtest/gtest.h>

#include "psx_memory.h"

namespace {

// Most rows sit on the first or last byte of a region, so a bound that is off by one shows up. RAM
// counts as the whole 8 MiB window, mirrors included: 0x007FFFFF is still RAM and 0x00800000 is
// not.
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
  // The keys are C strings, so they are compared by their text and not by pointer.
  for (const auto &c : cases)
    EXPECT_STREQ(region_key(region_of(c.address)), c.key) << std::hex << c.address;
}

// The last argument picks the form: false gives names for a reader joined by ", then ", true gives
// the short keys joined by "+".
TEST(PsxMemory, ARangeNamesEachRegionItCrossesOnce) {
  EXPECT_EQ(regions_of_range(0x80010000, 0x100000, false), "RAM");
  EXPECT_EQ(regions_of_range(0x1F8003F0, 0x20, false), "scratchpad, then other");
  // The last byte is 0x1F8013EF: the range leaves the scratchpad after 0x1F8003FF, crosses the gap
  // and enters the I/O ports at 0x1F801000.
  EXPECT_EQ(regions_of_range(0x1F8003F0, 0x1000, true), "scratchpad+other+io");
  EXPECT_EQ(regions_of_range(0x7FFFFF00, 0x200, true), "other+ram");
  // The end is exactly 2^32, which 32 bits would wrap to 0; the range must not be taken as
  // reaching RAM at address 0.
  EXPECT_EQ(regions_of_range(0xFFFFFF00, 0x100, true), "other");
  EXPECT_EQ(regions_of_range(0x1F801000, 0, false), "I/O ports");  // nothing written
}

// Whether a range reaches the first 64 KiB of RAM, in each window.
TEST(PsxMemory, TheKernelsRamIsTheFirst64KiBOfEachWindow) {
  EXPECT_EQ(kernel_ram_reached(0x80010000, 0x1000), "");
  EXPECT_EQ(kernel_ram_reached(0x7FFFFFFF, 1), "");
  // Two bytes from 0x7FFFFFFF end on 0x80000000, the first kernel byte; the one-byte range above
  // stops just short of it.
  EXPECT_EQ(kernel_ram_reached(0x7FFFFFFF, 2),
            "the kernel's RAM at 0x80000000 to 0x8000ffff (exception vectors and BIOS data)");
  EXPECT_EQ(kernel_ram_reached(0x0000FFFF, 1),
            "the kernel's RAM at 0x00000000 to 0x0000ffff (exception vectors and BIOS data)");
  // A range that starts inside the kernel's RAM and runs out past its end counts as well.
  EXPECT_EQ(kernel_ram_reached(0xA000FF00, 0x200),
            "the kernel's RAM at 0xa0000000 to 0xa000ffff (exception vectors and BIOS data)");
  EXPECT_EQ(kernel_ram_reached(0x80200000, 0x100), "");  // a mirror: refused for its own reason
}

// The kernel's RAM in each window is always kept; so are the mirrors, and the
// tool while it runs.
TEST(PsxMemory, APutStopsBeforeTheKernelTheToolWhileItRunsAndEveryMirror) {
  const std::string KERNEL_0 =
      "overwrite the kernel's RAM at 0x80000000 to 0x8000ffff (exception vectors and BIOS data)";
  // The distance is how many bytes from the address may be written before the first refused one,
  // so 0 refuses the address itself. From 0x80010000 the running tool is 0x1E0000 bytes away, at
  // 0x801F0000; without it the first mirror, at 0x80200000, is 0x1F0000 away. In the last row
  // nothing is refused up to the end of the address space, and the reason is empty.
  const struct {
    uint32_t address;
    bool tool_running;
    uint64_t distance;
    std::string reason;
  } cases[] = {
      {0x80010000, true, 0x1E0000,
       "overwrite the reflash tool, which runs at 0x801f0000 to 0x801fffff"},
      {0x801FFFFF, true, 0, "overwrite the reflash tool, which runs at 0x801f0000 to 0x801fffff"},
      {0x00010000, true, 0x1E0000,
       "overwrite the reflash tool, which runs at 0x001f0000 to 0x001fffff"},
      {0xA01F0000, true, 0, "overwrite the reflash tool, which runs at 0xa01f0000 to 0xa01fffff"},
      {0x80010000, false, 0x1F0000,
       "reach a mirror of main RAM past its first 2 MiB at 0x80200000, whose bytes land at "
       "0x80000000"},
      {0x805F0000, false, 0,
       "reach a mirror of main RAM past its first 2 MiB at 0x805f0000, whose bytes land at "
       "0x801f0000"},
      {0x1F000000, true, 0x80000000 - 0x1F000000, KERNEL_0},
      {0x1F000000, false, 0x80000000 - 0x1F000000, KERNEL_0},
      {0x80000000, true, 0, KERNEL_0},
      {0x8000FFFF, false, 0, KERNEL_0},
      {0x7FFFFF00, false, 0x100, KERNEL_0},
      {0x00000000, true, 0,
       "overwrite the kernel's RAM at 0x00000000 to 0x0000ffff (exception vectors and BIOS "
       "data)"},
      {0x9FFFFFFF, false, 1,
       "overwrite the kernel's RAM at 0xa0000000 to 0xa000ffff (exception vectors and BIOS "
       "data)"},
      {0xA0800000, true, 0x100000000ull - 0xA0800000, ""},
  };
  for (const auto &c : cases) {
    put_limit limit = first_refused_byte(c.address, c.tool_running);
    EXPECT_EQ(limit.distance, c.distance) << std::hex << c.address;
    EXPECT_EQ(limit.reason, c.reason) << std::hex << c.address;
  }
}

}  // namespace
