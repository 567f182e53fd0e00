// SPDX-License-Identifier: GPL-2.0-or-later
// A small PC side for driving a cable_peer in tests: the same handshake the
// link library uses, but every reply byte is handed back, and the data
// register writes and status reads are counted.
#pragma once

#include <cstdint>
#include <vector>

#include "cable_peer.h"

class pc_driver {
public:
  static constexpr unsigned budget = 64;

  explicit pc_driver(cable_peer &peer) : peer_(peer) {}

  uint8_t read_status() {
    ++reads;
    return peer_.on_status_read();
  }
  void write_data(uint8_t value) {
    writes.push_back(value);
    peer_.on_data(value);
  }
  static bool line(uint8_t status) { return status & 0x08; }
  static int nibble_of(uint8_t status) { return ((status ^ 0x80) >> 4) & 0x0F; }

  bool wait_line(bool high, unsigned limit = budget) {
    for (unsigned i = 0; i < limit; ++i)
      if (line(read_status()) == high) return true;
    return false;
  }
  int get_nibble(unsigned limit = budget) {
    if (!wait_line(true, limit)) return -1;
    return nibble_of(read_status());
  }
  // One-shot exchange, as the wake-up probe.
  int probe(uint8_t nibble, unsigned limit = budget) {
    write_data(0x10 | (nibble & 0x0F));
    const int reply = get_nibble(limit);
    write_data(0x00);
    return reply;
  }
  int swap_nibble(uint8_t nibble, unsigned limit = budget) {
    if (line(read_status())) {
      write_data(0x00);
      if (!wait_line(false, limit)) return -1;
    }
    write_data(0x10 | (nibble & 0x0F));
    const int reply = get_nibble(limit);
    write_data(0x00);
    return reply;
  }
  int swap_byte(uint8_t value, unsigned limit = budget) {
    const int high = swap_nibble(value >> 4, limit);
    if (high < 0) return -1;
    const int low = swap_nibble(value & 0x0F, limit);
    if (low < 0) return -2;
    return high * 16 + low;
  }
  std::vector<int> swap_bytes(const std::vector<uint8_t> &values) {
    std::vector<int> replies;
    for (uint8_t v : values) replies.push_back(swap_byte(v));
    return replies;
  }
  // 'G', 'T' and the command byte: the reply to the command byte, or -100
  // when the prefix was not answered 'g' 't'.
  int command(uint8_t cmd) {
    if (swap_byte('G') != 'g' || swap_byte('T') != 't') return -100;
    return swap_byte(cmd);
  }

  struct block_frame {
    int command_reply = 0;
    std::vector<int> header;   // replies to the 8 header bytes
    std::vector<int> data;     // replies to the data bytes
    std::vector<int> trailer;  // replies to the 8 trailer bytes
    int checksum = 0;          // reply to the final byte
  };
  // A whole 0x01 (read: sends zeros) or 0x02 (write: sends payload) frame.
  block_frame block(uint8_t cmd, uint32_t address, const std::vector<uint8_t> &payload) {
    block_frame f;
    f.command_reply = command(cmd);
    const auto n = static_cast<uint16_t>(payload.size());
    f.header = swap_bytes({uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                           uint8_t(address), 0, 0, uint8_t(n >> 8), uint8_t(n)});
    f.data = swap_bytes(cmd == 0x02 ? payload : std::vector<uint8_t>(payload.size(), 0));
    f.trailer = swap_bytes(std::vector<uint8_t>(8, 0));
    f.checksum = swap_byte(0);
    return f;
  }
  std::vector<uint8_t> read_block(uint32_t address, uint16_t length) {
    const block_frame f = block(0x01, address, std::vector<uint8_t>(length, 0));
    return std::vector<uint8_t>(f.data.begin(), f.data.end());
  }

  std::vector<uint8_t> writes;
  uint64_t reads = 0;

private:
  cable_peer &peer_;
};
