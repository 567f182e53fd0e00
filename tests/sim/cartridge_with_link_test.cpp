// The emulated cartridge against the real link library, through the test
// double port: the commands a tool issues, and what they leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartlink.h"
#include "emulated_cartridge.h"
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

TEST(CartridgeWithLink, ConnectModeAndVersion) {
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

TEST(CartridgeWithLink, WriteThenReadBackAcrossWindows) {
  emulated_cartridge cart;
  test_port port;
  port.attach(cart);
  bytes block(256);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(cart_connect(), 0);
  EXPECT_EQ(cart_write_memory(block.data(), 256, 0x80010000), 0);
  bytes back(256);
  EXPECT_EQ(cart_read_memory(back.data(), 256, 0xA0010000), 0);
  EXPECT_EQ(back, block);
  EXPECT_EQ(cart.log(), (lines{"wake", "write 80010000+256 checksum ok", "read a0010000+256 ok"}));
}

TEST(CartridgeWithLink, FlashThenRomToRamShowsTheNewRom) {
  emulated_cartridge cart(with_faults("late=3"));
  cart.config().rom_time = 20000; // longer than any poll budget: 'B'/'U' wait without one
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
  EXPECT_EQ(cart.log(), (lines{"wake", "write 80040000+256 checksum ok", "flash ok",
                               "write 80040000+256 checksum ok", "rom to ram ok",
                               "read 80040000+256 ok"}));
}

TEST(CartridgeWithLink, FaultsAsTheCommandsReportThem) {
  struct fault_case {
    const char *faults;
    int16_t connect, mode, read;
  };
  const fault_case cases[] = {
      {"checksum=0", 0, SIM_MODE_REFLASH, 1},
      {"late=8191", 0, SIM_MODE_REFLASH, 0},  // just within LINK_TIMEOUT
      {"late=8192@0", 0, SIM_MODE_REFLASH, 0}, // the first probe times out, the second works
      // The mode byte's high nibble times out; the cartridge, left with half a
      // byte, takes the next prefix out of step and the read fails too.
      {"late=8192@7", 0, -1, -1},
      {"wake=2", -1, SIM_MODE_REFLASH, 0},    // refused, no fallback; commands still work
      {"wake=2,fallback=v", 0, SIM_MODE_REFLASH, 0},
      {"stall=3", 0, -1, -1}, // after 'G' 'T' 'e' the mode byte never comes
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

TEST(CartridgeWithLink, RefusedRomCommandsReturnTheRefusal) {
  emulated_cartridge cart(with_faults("refuse-B=05,refuse-U=a7"));
  test_port port;
  port.attach(cart);
  EXPECT_EQ(cart_rom_to_buffer(), 0x05);
  EXPECT_EQ(cart_flash_from_buffer(), 0xA7);
  EXPECT_EQ(cart_query_mode(), SIM_MODE_REFLASH);
}

TEST(CartridgeWithLink, ExecuteAfterLoading) {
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

} // namespace
