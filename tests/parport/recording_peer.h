// SPDX-License-Identifier: GPL-2.0-or-later
// A peer that writes down what reaches the cable ("D 14", "C 00",
// "S f8") and answers status reads from a script, then with its last entry.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "cable_peer.h"

class recording_peer : public cable_peer {
public:
  explicit recording_peer(std::deque<uint8_t> statuses = {0x78}) : statuses_(std::move(statuses)) {}

  void on_data(uint8_t v) override { note('D', v); }
  void on_control(uint8_t v) override { note('C', v); }
  uint8_t on_status_read() override {
    uint8_t v = statuses_.front();
    if (statuses_.size() > 1) statuses_.pop_front();
    note('S', v);
    return v;
  }

  std::vector<std::string> events;

private:
  void note(char what, uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%c %02x", what, v);
    events.push_back(text);
  }
  std::deque<uint8_t> statuses_;
};
