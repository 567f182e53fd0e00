// SPDX-License-Identifier: GPL-2.0-or-later
// The link library's commands against the emulated cartridge, through the
// recording port: what each command a tool issues leaves behind, budgets at
// their edges, the unbounded ROM wait and its ways out, and each fault as
// the commands report it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cartlink.h"
#include "emulated_cartridge.h"
#include "port_stop.h"
#include "test_port.h"

namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

cartridge_config with_faults(const std::string &list) {
  cartridge_config config;
  std::string error;
  EXPECT_TRUE(parse_fault_list(list, config.faults, error)) << error;
  return config;
}

cartridge_config late_by(uint32_t reads) {
  cartridge_config config;
  config.faults.late.push_back({reads, {}, {}});
  return config;
}

// Wakes cart through port: the count of status reads the wake took, from
// which the stop tests count the reads at which they ask for a stop.
size_t woken(emulated_cartridge &cart, test_port &port) {
  port.attach(cart);
  EXPECT_EQ(cart_connect(), 0);
  return port.trace.status_reads();
}

TEST(WithCartridge, HandshakesJustInsideTheBudgetGoThrough) {
  emulated_cartridge cart(late_by(LINK_TIMEOUT - 1));
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_query_mode(), 'H');
  uint8_t block[16];
  EXPECT_EQ(cart_read_memory(block, sizeof block, 0x1F000000), 0);
  EXPECT_EQ(cart.log(), (lines{"wake", "mode 48", "read 1f000000+16 ok"}));
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
}

TEST(WithCartridge, OneReadLaterOnlyTheFirstAttemptBudgetIsLongEnough) {
  // The wake-up probe has the long first budget and gets through; the prefix
  // has it only for the first 'G', so its 'T' runs out on every attempt.
  emulated_cartridge cart(late_by(LINK_TIMEOUT));
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_query_mode(), -1);
  EXPECT_EQ(cart.log(), (lines{"wake"}));
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
}

TEST(WithCartridge, RomToRamIsAwaitedBeyondAnyBudgetThenTheStagingAreaHoldsTheRom) {
  cartridge_config config;
  config.rom_time = 200000;
  emulated_cartridge cart(config);
  test_port port;
  port.attach(cart);
  ASSERT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_rom_to_buffer(), 0);
  EXPECT_GT(port.trace.status_reads(), 200000u);

  bytes block(256);
  EXPECT_EQ(cart_read_memory(block.data(), 256, ROM_STAGING_ADDR + 0x7FF00), 0);
  bytes rom(256);
  for (uint32_t i = 0; i < 256; ++i) rom[i] = fresh_rom_byte(0x7FF00 + i);
  EXPECT_EQ(block, rom);
  EXPECT_EQ(cart.log(), (lines{"wake", "rom to ram ok", "read 800bff00+256 ok"}));
}

TEST(WithCartridge, AFinalReplyThatNeverComesEndsOnStopOrUnplug) {
  // The cartridge stalls after 'G' 'T' 'U': the final reply never comes.
  for (bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop request" : "cable closed");
    cartridge_config config;
    config.faults.stall_after = 3;
    emulated_cartridge cart(config);
    test_port port;
    port.attach(cart);
    ASSERT_EQ(cart_connect(), 0);
    size_t reads_before = port.trace.status_reads();
    constexpr size_t end_at = 50000;
    if (by_stop)
      port.after_status_read = [&](size_t reads) {
        if (reads == reads_before + end_at) link_request_stop();
      };
    else
      port.unplug_after_reads = reads_before + end_at;
    EXPECT_EQ(cart_flash_from_buffer(), -1);
    EXPECT_EQ(port.trace.status_reads(), reads_before + end_at);
    EXPECT_EQ(port.trace.last_data_write(), 0x00);
  }
}

// A stop that came inside a frame would leave the cartridge in it, taking
// the next command's wake-up and prefix as the rest of its block: the frame
// runs to its end first, then nothing new starts, and once the stop is
// cleared (the next job of a session, the next command) the cartridge
// answers. Read, write and the version record, each stopped part-way.
TEST(WithCartridge, AStopInsideAFrameLetsItEndSoTheNextWakeIsAnswered) {
  struct frame_case {
    const char *name;
    int16_t (*frame)();
    const char *logged;
  };
  static bytes block(256, 0x5A);
  const frame_case cases[] = {
      {"read", [] { return cart_read_memory(block.data(), 256, 0x80010000); },
       "read 80010000+256 ok"},
      {"write", [] { return cart_write_memory(block.data(), 256, 0x80010000); },
       "write 80010000+256 checksum ok"},
      {"version",
       [] {
         uint8_t record[300];
         return static_cast<int16_t>(cart_read_version(record, sizeof record) > 0 ? 0 : -1);
       },
       "version"},
  };
  for (const frame_case &c : cases) {
    SCOPED_TRACE(c.name);
    emulated_cartridge cart;
    test_port port;
    const size_t from = woken(cart, port);
    port.after_status_read = [&](size_t reads) {
      if (reads == from + 60) link_request_stop();
    };
    EXPECT_EQ(c.frame(), 0);
    EXPECT_TRUE(link_stop_requested());
    EXPECT_EQ(cart_query_mode(), -1);  // nothing new once the frame is over
    EXPECT_EQ(port.trace.last_data_write(), 0x00);
    port.after_status_read = nullptr;
    link_clear_stop();
    EXPECT_EQ(cart_connect(), 0);
    EXPECT_EQ(cart_query_mode(), 'H');
    EXPECT_EQ(cart.log(), (lines{"wake", c.logged, "wake", "mode 48"}));
  }
}

TEST(WithCartridge, ASecondStopInsideAFrameEndsItAtOnce) {
  emulated_cartridge cart;
  test_port port;
  const size_t from = woken(cart, port);
  port.after_status_read = [&](size_t reads) {
    if (reads == from + 60 || reads == from + 100) link_request_stop();
  };
  bytes block(256);
  EXPECT_LT(cart_read_memory(block.data(), 256, 0x80010000), 0);
  EXPECT_EQ(port.trace.status_reads(), from + 100);
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
  link_clear_stop();
}

TEST(WithCartridge, AStopHeldByAFrameThatCrawlsGoesThroughAfterItsLimit) {
  // After the stop every status read takes 5 ms: the rest of the block
  // would take seconds, and the stop ends it a second after it came.
  emulated_cartridge cart;
  test_port port;
  const size_t from = woken(cart, port);
  port.after_status_read = [&](size_t reads) {
    if (reads == from + 60) link_request_stop();
    if (reads > from + 60) usleep(5000);
  };
  bytes block(256);
  EXPECT_LT(cart_read_memory(block.data(), 256, 0x80010000), 0);
  const size_t after_stop = port.trace.status_reads() - (from + 60);
  EXPECT_GT(after_stop, 50u);
  EXPECT_LT(after_stop, PORT_STOP_HOLD_LIMIT_MS / 5 + 50);
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
  link_clear_stop();
}

TEST(WithCartridge, ChecksumFaultShowsAsOneAndTheRepeatedBlockGoesThrough) {
  cartridge_config config;
  config.faults.checksum_blocks = {0, 2};
  emulated_cartridge cart(config);
  test_port port;
  port.attach(cart);
  ASSERT_EQ(cart_connect(), 0);

  bytes out = {0xFF, 0x02, 0x80, 0x7F, 0x00, 0x11};
  EXPECT_EQ(cart_write_memory(out.data(), 6, 0x1F800010), 1);
  EXPECT_EQ(cart_write_memory(out.data(), 6, 0x1F800010), 0);
  bytes back(6, 0xAA);
  EXPECT_EQ(cart_read_memory(back.data(), 6, 0x9F800010), 1);
  EXPECT_EQ(back, out);  // a mismatch still leaves the bytes received
  EXPECT_EQ(cart_read_memory(back.data(), 6, 0x9F800010), 0);
  EXPECT_EQ(back, out);
  EXPECT_EQ(cart.log(),
            (lines{"wake", "write 1f800010+6 bad checksum", "write 1f800010+6 checksum ok",
                   "read 9f800010+6 bad checksum", "read 9f800010+6 ok"}));
}

TEST(WithCartridge, ConnectModeAndVersion) {
  emulated_cartridge cart;
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_query_mode(), SIM_MODE_REFLASH);
  uint8_t record[256];
  const std::string text = "cartsim emulated cartridge";
  EXPECT_EQ(cart_read_version(record, sizeof record), static_cast<int>(4 + text.size()));
  EXPECT_EQ(bytes(record, record + 4), (bytes{0x03, 0x01, 0x00, uint8_t(text.size())}));
  EXPECT_STREQ(reinterpret_cast<const char *>(record + 4), text.c_str());
  EXPECT_EQ(cart.log(), (lines{"wake", "mode 48", "version"}));
  // The link leaves the port idle after every exchange.
  EXPECT_EQ(port.trace.data_writes().back(), 0x00);
}

TEST(WithCartridge, WriteThenReadBackAcrossWindows) {
  emulated_cartridge cart;
  test_port port;
  port.attach(cart);
  bytes block(256);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_write_memory(block.data(), 256, 0x80010000), 0);
  bytes back(256);
  EXPECT_EQ(cart_read_memory(back.data(), 256, 0xA0010000), 0);
  EXPECT_EQ(back, block);
  EXPECT_EQ(cart.log(), (lines{"wake", "write 80010000+256 checksum ok", "read a0010000+256 ok"}));
}

TEST(WithCartridge, FlashThenRomToRamShowsTheNewRom) {
  emulated_cartridge cart(with_faults("late=3"));
  cart.config().rom_time = 20000;  // longer than any poll budget: 'B'/'U' wait without one
  test_port port;
  port.attach(cart);
  ASSERT_EQ(cart_connect(), 0);
  bytes image(256, 0x5A);
  image[0] = 'Q';
  EXPECT_EQ(cart_write_memory(image.data(), 256, ROM_STAGING_ADDR), 0);
  EXPECT_EQ(cart_flash_from_buffer(), 0);
  // Scribble over the staging area, then have the ROM copied back into it.
  bytes zeros(256, 0);
  EXPECT_EQ(cart_write_memory(zeros.data(), 256, ROM_STAGING_ADDR), 0);
  EXPECT_EQ(cart_rom_to_buffer(), 0);
  bytes back(256);
  EXPECT_EQ(cart_read_memory(back.data(), 256, ROM_STAGING_ADDR), 0);
  EXPECT_EQ(back, image);
  EXPECT_EQ(cart.log(),
            (lines{"wake", "write 80040000+256 checksum ok", "flash ok",
                   "write 80040000+256 checksum ok", "rom to ram ok", "read 80040000+256 ok"}));
}

TEST(WithCartridge, FaultsAsTheCommandsReportThem) {
  struct fault_case {
    const char *faults;
    int16_t connect, mode, read;
  };
  const fault_case cases[] = {
      {"late=8192@0", 0, SIM_MODE_REFLASH, 0},  // the first probe times out, the second works
      // The mode byte's high nibble times out; the cartridge, left with half a
      // byte, takes the next prefix out of step and the read fails too.
      {"late=8192@7", 0, -1, -1},
      {"wake=2", -1, SIM_MODE_REFLASH, 0},  // refused, no fallback; commands still work
      {"wake=2,fallback=v", 0, SIM_MODE_REFLASH, 0},
      {"stall=3", 0, -1, -1},  // after 'G' 'T' 'e' the mode byte never comes
      {"refuse-B=05", 0, SIM_MODE_REFLASH, 0},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.faults);
    emulated_cartridge cart(with_faults(c.faults));
    test_port port;
    port.attach(cart);
    EXPECT_EQ(cart_connect(), c.connect);
    EXPECT_EQ(cart_query_mode(), c.mode);
    uint8_t block[16];
    EXPECT_EQ(cart_read_memory(block, sizeof block, 0x1F000000), c.read);
  }
}

TEST(WithCartridge, RefusedRomCommandsReturnTheRefusal) {
  emulated_cartridge cart(with_faults("refuse-B=05,refuse-U=a7"));
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_rom_to_buffer(), 0x05);
  EXPECT_EQ(cart_flash_from_buffer(), 0xA7);
  EXPECT_EQ(cart_query_mode(), SIM_MODE_REFLASH);
}

TEST(WithCartridge, ExecuteAfterLoading) {
  emulated_cartridge cart;
  test_port port;
  port.attach(cart);
  ASSERT_EQ(cart_connect(), 0);
  const bytes code{0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(cart_write_memory(code.data(), 4, 0x80010000), 0);
  EXPECT_EQ(cart_execute(0x80010000), 0);
  EXPECT_EQ(cart_query_mode(), SIM_MODE_GAME);
  EXPECT_EQ(cart.log().back(), "mode 02");
  EXPECT_EQ(cart.log()[2], "exec 80010000");
}

}  // namespace
