// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX address space behind the block commands.
#include <gtest/gtest.h>

#include "emulated_cartridge.h"
#include "memory_map.h"
#include "pc_driver.h"

namespace {

// A PSX running a game: no reflash tool at the top of RAM to overwrite.
cartridge_state game_state() {
  cartridge_state state = fresh_cartridge_state();
  state.mode = SIM_MODE_GAME;
  return state;
}

TEST(MemoryMap, EachAreaIsSeenThroughAllItsWindows) {
  struct area_case {
    uint32_t written_at;
    std::vector<uint32_t> also_at;
  };
  const area_case cases[] = {
      {0x80001234, {0x00001234, 0xA0001234}},
      {0x001FFFFE, {0x801FFFFE, 0xA01FFFFE}},  // the top of RAM
      {0x1F800010, {0x9F800010}},
      {0x9F8003FF, {0x1F8003FF}},  // the top of the scratchpad
  };
  for (const area_case &c : cases) {
    emulated_cartridge cart({}, game_state());
    pc_driver pc(cart);
    pc.block(0x02, c.written_at, {0x5A, 0xC3});
    const bool top = (c.written_at & 0x3FF) == 0x3FF;
    for (uint32_t alias : c.also_at) {
      const auto got = pc.read_block(alias, 1);
      EXPECT_EQ(got[0], 0x5A) << std::hex << c.written_at << " seen at " << alias;
    }
    if (!top) {
      EXPECT_EQ(pc.read_block(c.also_at[0] + 1, 1)[0], 0xC3);
    }
  }
}

TEST(MemoryMap, BytesPastTheEndOfAnAreaAreUnmapped) {
  emulated_cartridge cart({}, game_state());
  pc_driver pc(cart);
  // The second byte of each write falls off its area and is dropped.
  const uint32_t ends[] = {0x801FFFFF, 0x1F8003FF};
  for (uint32_t end : ends) {
    const auto f = pc.block(0x02, end, {0x01, 0x02});
    EXPECT_EQ(f.checksum, 0x03);  // the sum of what was received
    EXPECT_EQ(pc.read_block(end, 2), (std::vector<uint8_t>{0x01, 0xFF}));
  }
}

TEST(MemoryMap, RomIsReadOnlyToBlockWritesInEveryWindow) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  for (uint32_t base : {0x1F000000u, 0x9F000000u, 0xBF000000u}) {
    const auto f = pc.block(0x02, base + 0x100, {0x00, 0x00});
    EXPECT_EQ(f.checksum, 0x00);
    EXPECT_EQ(pc.read_block(base + 0x100, 2), (std::vector<uint8_t>{0x01, 0x00}));
  }
  EXPECT_EQ(cart.state().rom, fresh_rom_image());
}

TEST(MemoryMap, UnmappedReadsGiveFFAndWritesAreDropped) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  for (uint32_t address : {0x00200000u, 0x1F080000u, 0x1F7FFFFFu, 0x1F800400u, 0xFFFFFFFFu,
                           0xC0000000u, 0xBF080000u}) {
    pc.block(0x02, address, {0x12});
    EXPECT_EQ(pc.read_block(address, 1), std::vector<uint8_t>{0xFF}) << std::hex << address;
  }
  const cartridge_state fresh = fresh_cartridge_state();
  EXPECT_EQ(cart.state().ram, fresh.ram);
  EXPECT_EQ(cart.state().scratchpad, fresh.scratchpad);
}

TEST(MemoryMap, ReadAcrossTheTopOfTheAddressSpaceWraps) {
  cartridge_state state = fresh_cartridge_state();
  state.ram[0] = 0x77;
  emulated_cartridge cart({}, state);
  pc_driver pc(cart);
  EXPECT_EQ(pc.read_block(0xFFFFFFFF, 2), (std::vector<uint8_t>{0xFF, 0x77}));
}

}  // namespace
