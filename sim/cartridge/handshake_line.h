// SPDX-License-Identifier: GPL-2.0-or-later
// The cartridge's handshake line and reply lines as the PC sees them through
// the status register, with time counted in status reads. A change made k
// reads late shows the old status for k reads and the new one from read
// k + 1; changes take effect in the order they were made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class handshake_line {
public:
  // Raise the line with this reply nibble, late by the given reads.
  void raise(uint8_t nibble, uint64_t late);
  // Lower the line (the reply nibble stays on its lines).
  void lower(uint64_t late);
  // One status read: applies what is due, then gives the status byte.
  uint8_t read();
  // Line low, nibble 0, nothing pending.
  void reset();

  // The status byte the next read would show if nothing were due.
  uint8_t shown() const;
  uint64_t reads() const { return reads_; }

private:
  struct change {
    uint64_t due;
    bool up;
    uint8_t nibble;
  };
  void schedule(bool up, uint8_t nibble, uint64_t late);

  // The changes still to come: pending_[next_] to pending_[end_ - 1]. The
  // vector's size is its room, used again from the start once everything
  // due has been made: no allocation, no iterator, on the path of each read.
  std::vector<change> pending_;
  size_t next_ = 0;
  size_t end_ = 0;
  bool up_ = false;
  uint8_t nibble_ = 0;
  uint64_t reads_ = 0;  // every status read since construction
};

// Status byte for reply nibble n: bit 3 the line, bits 4-7 the nibble, with
// bit 7 read inverted as a PC port reads Busy.
constexpr uint8_t status_byte(uint8_t nibble, bool line_up) {
  return static_cast<uint8_t>(((nibble << 4) | (line_up ? 0x08 : 0x00)) ^ 0x80);
}
