// SPDX-License-Identifier: GPL-2.0-or-later
#include "handshake_line.h"

#include <algorithm>

// Queues line changes against a running count of status reads and applies them as reads arrive. A
// change never falls due before the one queued ahead of it.
void handshake_line::schedule(bool up, uint8_t nibble, uint64_t late) {
  uint64_t due = reads_ + late + 1;
  if (!pending_.empty()) due = std::max(due, pending_.back().due);
  pending_.push_back({due, up, nibble});
}

void handshake_line::raise(uint8_t nibble, uint64_t late) { schedule(true, nibble & 0x0F, late); }

void handshake_line::lower(uint64_t late) { schedule(false, 0, late); }

uint8_t handshake_line::read() {
  ++reads_;
  while (!pending_.empty() && pending_.front().due <= reads_) {
    up_ = pending_.front().up;
    // Lowering keeps the old nibble, so the last reply stays visible while the line is down.
    if (up_) nibble_ = pending_.front().nibble;
    pending_.pop_front();
  }
  return shown();
}

uint8_t handshake_line::shown() const { return status_byte(nibble_, up_); }

void handshake_line::reset() {
  pending_.clear();
  up_ = false;
  nibble_ = 0;
}
