// SPDX-License-Identifier: GPL-2.0-or-later
#include "handshake_line.h"

void handshake_line::schedule(bool up, uint8_t nibble, uint64_t late) {
  // Indexed and filled field by field: a push_back, back(), std::max or
  // braced temporary here would take the address of a local, which costs
  // every call a fake stack frame under AddressSanitizer.
  uint64_t due = reads_ + late + 1;
  if (next_ < end_ && pending_[end_ - 1].due > due) due = pending_[end_ - 1].due;
  if (end_ == pending_.size()) pending_.resize(end_ < 4 ? 4 : 2 * end_);
  change &c = pending_[end_++];
  c.due = due;
  c.up = up;
  c.nibble = nibble;
}

void handshake_line::raise(uint8_t nibble, uint64_t late) { schedule(true, nibble & 0x0F, late); }

void handshake_line::lower(uint64_t late) { schedule(false, 0, late); }

uint8_t handshake_line::read() {
  ++reads_;
  for (; next_ < end_ && pending_[next_].due <= reads_; ++next_) {
    up_ = pending_[next_].up;
    if (up_) nibble_ = pending_[next_].nibble;
  }
  if (next_ == end_) next_ = end_ = 0;
  return shown();
}

uint8_t handshake_line::shown() const { return status_byte(nibble_, up_); }

void handshake_line::reset() {
  next_ = end_ = 0;
  up_ = false;
  nibble_ = 0;
}
