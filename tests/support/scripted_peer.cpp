// SPDX-License-Identifier: GPL-2.0-or-later
#include "scripted_peer.h"

#include <utility>

// Plays a cable peer from a script, driven only by the accesses made to it: a strobe edge in a
// data write decides what the status lines do next, and status reads count down until that change
// shows. At most one change is pending, so a newer edge replaces one that no read has seen yet.
std::vector<nibble_reply> byte_replies(const std::vector<uint8_t> &bytes) {
  std::vector<nibble_reply> script;
  for (uint8_t b : bytes) {
    script.push_back({static_cast<uint8_t>(b >> 4)});
    script.push_back({static_cast<uint8_t>(b & 0x0F)});
  }
  return script;
}

std::vector<nibble_reply> byte_replies(std::initializer_list<uint8_t> bytes) {
  return byte_replies(std::vector<uint8_t>(bytes));
}

std::vector<nibble_reply> operator+(std::vector<nibble_reply> a,
                                    const std::vector<nibble_reply> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

scripted_peer::scripted_peer(std::vector<nibble_reply> script) : script_(std::move(script)) {}

void scripted_peer::start_raised(uint8_t n, unsigned fall_late) {
  nibble_ = n & 0x0F;
  status_ = status_raised(nibble_);
  change_ = {};
  if (fall_late != never) schedule(status_lowered(nibble_), fall_late);
}

void scripted_peer::schedule(uint8_t status, unsigned late) { change_ = {true, late, status}; }

void scripted_peer::on_data(uint8_t value) {
  bool strobe = (value & 0x10) != 0;
  if (strobe && !strobe_) {
    received_.push_back(value & 0x0F);
    if (next_ < script_.size()) {
      const nibble_reply &r = script_[next_++];
      // Kept for the strobe's fall, when next_ already points past this reply.
      fall_late_ = r.fall_late;
      if (r.silent) {
        change_ = {};
      } else {
        nibble_ = r.nibble & 0x0F;
        schedule(status_raised(nibble_), r.rise_late);
      }
    } else {
      change_ = {};
    }
  } else if (!strobe && strobe_) {
    // Looks at the status last applied by a read, so a rise still pending when the strobe falls is
    // dropped.
    if (status_ & 0x08)
      schedule(status_lowered(nibble_), fall_late_);
    else
      change_ = {};  // a reply that never came is not going to come now
  }
  strobe_ = strobe;
}

// With late = 2, two reads return the old status while the count goes 2, 1, 0, and the third
// applies the change.
uint8_t scripted_peer::on_status_read() {
  if (change_.pending) {
    if (change_.late == 0) {
      status_ = change_.status;
      change_.pending = false;
    } else {
      --change_.late;
    }
  }
  return status_;
}
