// SPDX-License-Identifier: GPL-2.0-or-later
// How the PC wakes the cartridge: one-shot probes (nibble 3, answered 7).
// When three probes in a row are refused, the PC gives up probing and sends
// the fallback byte '3' instead, up to two attempts. Its first nibble is 3
// like a probe's: this detector follows the PC through that sequence, so
// that the cartridge knows which of the two a nibble 3 at a command boundary
// is.
#pragma once

#include <cstdint>

class wakeup_fallback_detector {
public:
  // A probe was answered, a prefix byte came, or the fallback ended: the PC
  // starts over with probes.
  void start_over() {
    refused_in_row_ = 0;
    attempts_ = 0;
  }
  void probe_refused() { ++refused_in_row_; }
  // After three refused probes in a row, a nibble 3 begins the fallback byte.
  bool fallback_expected() const { return refused_in_row_ >= PROBES_BEFORE_FALLBACK; }
  // A fallback byte was refused: true when the PC tries it once more, false
  // when it has given up (and will probe again).
  bool fallback_refused() {
    if (++attempts_ < FALLBACK_ATTEMPTS) return true;
    start_over();
    return false;
  }

private:
  static constexpr uint32_t PROBES_BEFORE_FALLBACK = 3;
  static constexpr uint32_t FALLBACK_ATTEMPTS = 2;

  uint32_t refused_in_row_ = 0;
  uint32_t attempts_ = 0;
};
