// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated cartridge's side of the protocol, driven through its cable
// interface: wake-up, prefix, each command's frame and replies, timing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "emulated_cartridge.h"
#include "memory_map.h"
#include "pc_driver.h"

namespace {

using lines = std::vector<std::string>;

TEST(CartridgeHandshake, ReplyShowsOnTheReadAfterTheStrobeRisesAndDropsWithIt) {
  emulated_cartridge cart;
  EXPECT_EQ(cart.on_status_read(), 0x80);  // idle: line low, no nibble
  cart.on_data(0x13);                      // wake-up nibble 3, strobe up
  EXPECT_EQ(cart.on_status_read(), 0xF8);  // reply 7, line raised
  EXPECT_EQ(cart.on_status_read(), 0xF8);  // held while the strobe is up
  cart.on_data(0x00);
  EXPECT_EQ(cart.on_status_read(), 0xF0);  // line low, nibble stays on its lines
  EXPECT_EQ(cart.log(), lines{"wake"});
}

TEST(CartridgeHandshake, StatusByteCarriesTheReplyNibbleWithBit7Inverted) {
  // Mode byte 0x48 goes out as nibble 4 then nibble 8.
  emulated_cartridge cart;
  pc_driver pc(cart);
  ASSERT_EQ(pc.command('e'), 0);
  pc.write_data(0x10);
  EXPECT_EQ(pc.read_status(), 0xC8);
  pc.write_data(0x00);
  EXPECT_EQ(pc.read_status(), 0xC0);
  pc.write_data(0x10);
  EXPECT_EQ(pc.read_status(), 0x08);
  pc.write_data(0x00);
  EXPECT_EQ(cart.log(), lines{"mode 48"});
}

TEST(CartridgeHandshake, LatePeerShowsOldStatusForKReadsThenTheNewOne) {
  for (uint32_t k : {1u, 5u, 300u}) {
    cartridge_config config;
    config.faults.late = {{k, {}, {}}};
    emulated_cartridge cart(config);
    cart.on_data(0x13);
    for (uint32_t i = 0; i < k; ++i)
      ASSERT_EQ(cart.on_status_read(), 0x80) << "k=" << k << " read " << i;
    EXPECT_EQ(cart.on_status_read(), 0xF8) << "k=" << k;
    // The line falls with the strobe, however late the answer was.
    cart.on_data(0x00);
    EXPECT_EQ(cart.on_status_read(), 0xF0) << "k=" << k;
  }
}

TEST(CartridgeHandshake, LateOnlyOnChosenExchanges) {
  cartridge_config config;
  config.faults.late = {{10, {1, 3}, {}}};
  emulated_cartridge cart(config);
  pc_driver pc(cart);
  // Exchanges 0..3: probe, then the two nibbles of 'G', then the high one of 'T'.
  std::vector<uint64_t> reads_per_exchange;
  auto exchange = [&](uint8_t nibble) {
    const uint64_t before = pc.reads;
    EXPECT_GE(pc.swap_nibble(nibble), 0);
    reads_per_exchange.push_back(pc.reads - before);
  };
  for (uint8_t n : {3, 4, 7, 5, 4}) exchange(n);
  // An on-time exchange: idle check, the read that sees the line, the nibble
  // read (3). A late one waits 10 more reads for its rise; its fall is prompt,
  // so the exchange after it is on time again.
  EXPECT_EQ(reads_per_exchange, (std::vector<uint64_t>{3, 13, 3, 13, 3}));
}

TEST(CartridgeProtocol, PrefixThenModeByteInTheExchangeAfterTheCommand) {
  for (uint8_t mode : {SIM_MODE_REFLASH, SIM_MODE_NO_GAME, SIM_MODE_GAME, uint8_t{0xFF}}) {
    cartridge_state state = fresh_cartridge_state();
    state.mode = mode;
    emulated_cartridge cart({}, state);
    pc_driver pc(cart);
    EXPECT_EQ(pc.probe(3), 7);
    EXPECT_EQ(pc.swap_byte('G'), 'g');
    EXPECT_EQ(pc.swap_byte('T'), 't');
    pc.swap_byte('e');
    EXPECT_EQ(pc.swap_byte(0), mode);
    char expected[16];
    std::snprintf(expected, sizeof expected, "mode %02x", mode);
    EXPECT_EQ(cart.log(), (lines{"wake", expected}));
  }
}

TEST(CartridgeProtocol, ResynchronisesOnNewPrefixOrWakeUpWhereTExpected) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  // 'G' then 'G' again: the second one starts the prefix anew.
  EXPECT_EQ(pc.swap_byte('G'), 'g');
  EXPECT_EQ(pc.swap_byte('G'), 'g');
  EXPECT_EQ(pc.swap_byte('T'), 't');
  pc.swap_byte('e');
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
  // 'G' then a wake-up probe, then a whole prefix.
  EXPECT_EQ(pc.swap_byte('G'), 'g');
  EXPECT_EQ(pc.probe(3), 7);
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
  // A stray byte where 'G' belongs is not taken for a prefix.
  EXPECT_NE(pc.swap_byte('T'), 't');
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
  EXPECT_EQ(cart.log(), (lines{"mode 48", "wake", "mode 48", "mode 48"}));
}

TEST(CartridgeProtocol, VersionRecordHeaderThenCountTextBytes) {
  struct version_case {
    std::array<uint8_t, 4> header;
    std::string text;
    std::vector<int> wire;
  };
  const version_case cases[] = {
      {{0x01, 0x0A, 0xFF, 3}, "abc", {0x01, 0x0A, 0xFF, 3, 'a', 'b', 'c'}},
      {{0x01, 0x02, 0x03, 0}, "", {0x01, 0x02, 0x03, 0}},
      // A text shorter than the count goes out padded with zero bytes.
      {{0x09, 0x08, 0x07, 5}, "ab", {0x09, 0x08, 0x07, 5, 'a', 'b', 0, 0, 0}},
  };
  for (const version_case &c : cases) {
    cartridge_state state = fresh_cartridge_state();
    state.version_header = c.header;
    state.version_text = c.text;
    emulated_cartridge cart({}, state);
    pc_driver pc(cart);
    ASSERT_EQ(pc.command('f'), 0);
    EXPECT_EQ(pc.swap_bytes(std::vector<uint8_t>(c.wire.size(), 0)), c.wire);
    EXPECT_EQ(cart.log(), lines{"version"});
    // The next command is taken at once.
    EXPECT_EQ(pc.command('e'), 0);
  }
}

TEST(CartridgeProtocol, FreshCartridgeHasItsDocumentedVersionAndRom) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  ASSERT_EQ(pc.command('f'), 0);
  const std::string text = "cartsim emulated cartridge";
  std::vector<int> expected{0x03, 0x01, 0x00, static_cast<int>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(pc.swap_bytes(std::vector<uint8_t>(expected.size(), 0)), expected);

  const std::vector<uint8_t> head = pc.read_block(0x1F000000, 16);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 11), "CARTSIM ROM");
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 11, head.end()), std::vector<uint8_t>(5, 0));
  // Past the header each byte is (i ^ i >> 8 ^ i >> 16) & 0xff.
  EXPECT_EQ(pc.read_block(0x1F012340, 4), (std::vector<uint8_t>{0x62, 0x63, 0x60, 0x61}));
}

TEST(CartridgeProtocol, ReadBlockFrameGivesDataThenSumModulo256) {
  cartridge_state state = fresh_cartridge_state();
  state.ram[0x10000] = 0xFF;
  state.ram[0x10001] = 0x02;
  state.ram[0x10002] = 0x7E;
  emulated_cartridge cart({}, state);
  pc_driver pc(cart);
  const auto f = pc.block(0x01, 0x80010000, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(f.command_reply, 0);
  EXPECT_EQ(f.header, std::vector<int>(8, 0));
  EXPECT_EQ(f.data, (std::vector<int>{0xFF, 0x02, 0x7E}));
  EXPECT_EQ(f.trailer, std::vector<int>(8, 0));
  EXPECT_EQ(f.checksum, 0x7F);
  // n + 17 byte exchanges after the prefix and command, each two nibbles of
  // four data writes (strobe up, strobe down).
  EXPECT_EQ(pc.writes.size(), (3 + 3 + 17) * 4u);
  EXPECT_EQ(cart.log(), lines{"read 80010000+3 ok"});
}

TEST(CartridgeProtocol, LengthZeroBlocksCarryHeaderTrailerAndZeroChecksum) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  for (uint8_t cmd : {0x01, 0x02}) {
    const auto f = pc.block(cmd, 0x80000000, {});
    EXPECT_TRUE(f.data.empty());
    EXPECT_EQ(f.trailer.size(), 8u);
    EXPECT_EQ(f.checksum, 0);
  }
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(cart.log(), (lines{"read 80000000+0 ok", "write 80000000+0 checksum ok"}));
}

TEST(CartridgeProtocol, WriteBlockStoresDataAndAnswersSumOfBytesReceived) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  const std::vector<uint8_t> payload{0xFF, 0x02, 0x10, 0x33};
  const auto f = pc.block(0x02, 0x80010000, payload);
  EXPECT_EQ(f.command_reply, 0);
  EXPECT_EQ(f.checksum, (0xFF + 0x02 + 0x10 + 0x33) & 0xFF);
  EXPECT_EQ(pc.read_block(0x80010000, 4), payload);
  EXPECT_EQ(cart.log(), (lines{"write 80010000+4 checksum ok", "read 80010000+4 ok"}));
}

TEST(CartridgeProtocol, RomToRamCopiesRomIntoStagingAndAnswersAfterRomTime) {
  cartridge_config config;
  config.rom_time = 1000;
  emulated_cartridge cart(config);
  pc_driver pc(cart);
  EXPECT_EQ(pc.command('B'), 0);
  // The final byte: the high nibble's reply comes 1000 reads late.
  pc.write_data(0x10);
  uint64_t reads = 0;
  while (!pc.line(pc.read_status()) && reads < 5000) ++reads;
  EXPECT_EQ(reads, 1000u);
  EXPECT_EQ(pc.nibble_of(pc.read_status()), 0);
  pc.write_data(0x00);
  EXPECT_EQ(pc.swap_nibble(0), 0);
  EXPECT_EQ(cart.state().ram[0x40000 + 3], 'T');
  EXPECT_TRUE(std::equal(cart.state().rom.begin(), cart.state().rom.end(),
                         cart.state().ram.begin() + 0x40000));
  EXPECT_EQ(pc.read_block(0x80040000, 11),
            std::vector<uint8_t>(cart.state().rom.begin(), cart.state().rom.begin() + 11));
  EXPECT_EQ(cart.log(), (lines{"rom to ram ok", "read 80040000+11 ok"}));
}

// 'U' takes --flash-time where it is given, 'B' --rom-time; both take
// --rom-time otherwise.
TEST(CartridgeProtocol, FlashTimeDelaysTheFinalReplyOfUAlone) {
  const struct {
    uint32_t rom_time;
    std::optional<uint32_t> flash_time;
    uint64_t b_reads, u_reads;
  } cases[] = {{0, 700, 0, 700}, {300, 0, 300, 0}, {300, std::nullopt, 300, 300}};
  for (const auto &c : cases) {
    cartridge_config config;
    config.rom_time = c.rom_time;
    config.flash_time = c.flash_time;
    emulated_cartridge cart(config);
    pc_driver pc(cart);
    // The reads from the offer of the final byte to the high nibble's reply.
    auto reads_to_final = [&](uint8_t command) {
      EXPECT_EQ(pc.command(command), 0);
      pc.write_data(0x10);
      uint64_t reads = 0;
      while (!pc.line(pc.read_status()) && reads < 5000) ++reads;
      EXPECT_EQ(pc.nibble_of(pc.read_status()), 0);
      pc.write_data(0x00);
      EXPECT_EQ(pc.swap_nibble(0), 0);
      return reads;
    };
    EXPECT_EQ(reads_to_final('B'), c.b_reads) << c.rom_time;
    EXPECT_EQ(reads_to_final('U'), c.u_reads) << c.rom_time;
    EXPECT_EQ(cart.log(), (lines{"rom to ram ok", "flash ok"}));
  }
}

TEST(CartridgeProtocol, FlashProgramsRomFromStagingArea) {
  emulated_cartridge cart;
  int programmed = 0;
  cart.set_rom_programmed_callback([&] { ++programmed; });
  pc_driver pc(cart);
  const std::vector<uint8_t> image{'N', 'E', 'W', 0x00, 0xFF};
  pc.block(0x02, 0x80040000, image);
  pc.block(0x02, 0x800BFFFF, {0xA5});  // last byte of the staging area
  EXPECT_EQ(pc.command('U'), 0);
  EXPECT_EQ(pc.swap_byte(0), 0);
  EXPECT_EQ(programmed, 1);
  EXPECT_EQ(pc.read_block(0xBF000000, 5), image);
  EXPECT_EQ(pc.read_block(0x9F07FFFF, 1), std::vector<uint8_t>{0xA5});
  EXPECT_EQ(cart.log(), (lines{"write 80040000+5 checksum ok", "write 800bffff+1 checksum ok",
                               "flash ok", "read bf000000+5 ok", "read 9f07ffff+1 ok"}));
}

TEST(CartridgeProtocol, ExecuteRecordsAddressAndTheProgramTakesOver) {
  for (uint8_t after : {SIM_MODE_GAME, SIM_MODE_NO_GAME}) {
    cartridge_config config;
    config.after_exec_mode = after;
    emulated_cartridge cart(config);
    pc_driver pc(cart);
    EXPECT_EQ(pc.command('X'), 0);
    pc.swap_bytes({0x80, 0x01, 0x23, 0x45});
    EXPECT_TRUE(cart.state().executed);
    EXPECT_EQ(cart.state().exec_address, 0x80012345u);
    EXPECT_EQ(pc.command('e'), 0);
    EXPECT_EQ(pc.swap_byte(0), after);
    EXPECT_EQ(cart.log().front(), "exec 80012345");
  }
}

TEST(CartridgeProtocol, UnknownCommandIsLoggedAndTheNextPrefixWorks) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  EXPECT_EQ(pc.command(0x7A), 0);
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
  EXPECT_EQ(cart.log(), (lines{"unknown command 7a", "mode 48"}));
}

TEST(CartridgeProtocol, OverwritingTheReflashToolStopsThePsxAnswering) {
  struct overwrite_case {
    uint8_t mode;
    uint32_t address;
    bool destroys;
  };
  const overwrite_case cases[] = {
      {SIM_MODE_REFLASH, 0x801F0000, true},
      {SIM_MODE_REFLASH, 0x801FFFFF, true},
      {SIM_MODE_REFLASH, 0x001F8000, true},  // the same RAM through another window
      {SIM_MODE_REFLASH, 0x801EFFFF, false},
      {SIM_MODE_GAME, 0x801F0000, false},  // no reflash tool running
  };
  for (const overwrite_case &c : cases) {
    cartridge_state state = fresh_cartridge_state();
    state.mode = c.mode;
    emulated_cartridge cart({}, state);
    pc_driver pc(cart);
    const auto f = pc.block(0x02, c.address, {0x12});
    EXPECT_EQ(f.checksum, 0x12) << std::hex << c.address;
    EXPECT_EQ(cart.state().halted, c.destroys);
    EXPECT_EQ(pc.probe(3), c.destroys ? -1 : 7) << std::hex << c.address;
    char write_line[64];
    std::snprintf(write_line, sizeof write_line, "write %08x+1 checksum ok", c.address);
    const lines expected =
        c.destroys ? lines{write_line, "reflash tool destroyed"} : lines{write_line, "wake"};
    EXPECT_EQ(cart.log(), expected);
    // A new connection does not bring it back.
    cart.on_connect();
    EXPECT_EQ(pc.probe(3), c.destroys ? -1 : 7);
  }
}

TEST(CartridgeProtocol, DisconnectLogsTheDataRegisterLeftBehind) {
  emulated_cartridge cart;
  cart.on_connect();
  cart.on_data(0x13);
  cart.on_disconnect();
  cart.on_connect();
  cart.on_data(0x13);
  cart.on_data(0x00);
  cart.on_disconnect();
  EXPECT_EQ(cart.log(), (lines{"wake", "disconnect data=13", "wake", "disconnect data=00"}));
}

TEST(CartridgeProtocol, NewConnectionStartsAtACommandBoundary) {
  emulated_cartridge cart;
  pc_driver pc(cart);
  pc.command(0x01);
  pc.swap_bytes({0x80, 0x00});  // frame cut short
  cart.on_disconnect();
  cart.on_connect();
  EXPECT_EQ(pc.probe(3), 7);
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
}

TEST(CartridgeProtocol, LogCallbackSeesEachLineAsItHappens) {
  emulated_cartridge cart;
  lines seen;
  cart.set_log_callback([&](const std::string &line) { seen.push_back(line); });
  pc_driver pc(cart);
  pc.probe(3);
  EXPECT_EQ(seen, lines{"wake"});
  pc.command('e');
  pc.swap_byte(0);
  EXPECT_EQ(seen, (lines{"wake", "mode 48"}));
}

TEST(CartridgeProtocol, LineObserverSeesDataWritesAndStatusChanges) {
  emulated_cartridge cart;
  std::vector<std::array<uint64_t, 3>> events;
  cart.set_line_observer([&](uint64_t t, uint8_t d, uint8_t s) { events.push_back({t, d, s}); });
  cart.on_status_read();
  cart.on_data(0x13);
  cart.on_status_read();
  cart.on_status_read();
  cart.on_data(0x00);
  cart.on_status_read();
  EXPECT_EQ(events, (std::vector<std::array<uint64_t, 3>>{
                        {1, 0x13, 0x80}, {2, 0x13, 0xF8}, {3, 0x00, 0xF8}, {4, 0x00, 0xF0}}));
}

}  // namespace
