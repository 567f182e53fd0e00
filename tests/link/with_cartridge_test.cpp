// The link library's commands against the emulated cartridge, through the
// recording port: budgets at their edges, the unbounded ROM wait and its
// ways out, and a checksum fault seen by the block commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartlink.h"
#include "emulated_cartridge.h"
#include "test_port.h"

namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

cartridge_config late_by(uint32_t reads) {
  cartridge_config config;
  config.faults.late.push_back({reads, {}});
  return config;
}

TEST(WithCartridge, HandshakesJustInsideTheBudgetGoThrough) {
  emulated_cartridge cart(late_by(LINK_TIMEOUT - 1));
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_query_mode(), 'H');
  EXPECT_EQ(cart.log(), (lines{"wake", "mode 48"}));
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
  EXPECT_EQ(cart.log(), (lines{"wake", "write 1f800010+6 bad checksum", "write 1f800010+6 checksum ok",
                               "read 9f800010+6 bad checksum", "read 9f800010+6 ok"}));
}

}  // namespace
