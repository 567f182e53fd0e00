// SPDX-License-Identifier: GPL-2.0-or-later
// With no port selected, every operation fails at once and no I/O address is
// read or written, whatever address the code might have computed.
#include <gtest/gtest.h>

#include <functional>

#include "cartlink.h"
#include "raw_io.h"
#include "scripted_peer.h"
#include "test_port.h"

namespace {

TEST(NoPort, EveryOperationFailsWithoutAnyIo) {
  test_port port;  // resets the link: no port selected
  scripted_peer peer(std::vector<nibble_reply>{{7}});
  port.install(peer);  // present in the table, but never selected
  uint8_t buffer[16] = {};
  const uint8_t data[4] = {1, 2, 3, 4};

  struct {
    const char *name;
    std::function<int32_t()> call;
    int32_t result;
  } cases[] = {
      {"put_nibble", [] { return link_put_nibble(3, LINK_TIMEOUT); }, LINK_NO_PORT},
      {"get_nibble", [] { return link_get_nibble(0); }, LINK_NO_PORT},
      {"probe_nibble", [] { return link_probe_nibble(3, LINK_TIMEOUT); }, LINK_NO_PORT},
      {"swap_nibble", [] { return link_swap_nibble(3, 0); }, -1},
      {"swap_byte", [] { return link_swap_byte(0x47, LINK_TIMEOUT); }, -1},
      {"swap_word", [] { return link_swap_word(0x4754, 0); }, -1},
      {"connect", [] { return cart_connect(); }, -1},
      {"begin_command", [] { return cart_begin_command(0x65); }, -1},
      {"query_mode", [] { return cart_query_mode(); }, -1},
      {"read_version", [&] { return cart_read_version(buffer, sizeof buffer); }, -1},
      {"rom_to_buffer", [] { return cart_rom_to_buffer(); }, -1},
      {"flash_from_buffer", [] { return cart_flash_from_buffer(); }, -1},
      {"read_memory", [&] { return cart_read_memory(buffer, 4, 0x80010000); }, -1},
      {"write_memory", [&] { return cart_write_memory(data, 4, 0x80010000); }, -1},
      {"execute", [] { return cart_execute(0x80010000); }, -1},
  };
  for (auto &c : cases) {
    raw_io_counts before = raw_io();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(raw_io(), before) << c.name;
  }
  EXPECT_TRUE(port.trace.accesses.empty());
  EXPECT_EQ(peer.exchanges(), 0u);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0);  // nothing stored either
}

}  // namespace
