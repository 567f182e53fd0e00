// SPDX-License-Identifier: GPL-2.0-or-later
// Small cable peers with a fixed script, for tests of the link.
//
// Time is counted in status reads: an event that is "k reads late" shows the
// old status for k reads and the new one from read k + 1 (k = 0: the very
// next read shows it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cable_peer.h"

// Status byte for reply nibble n with the handshake line raised, as the PC
// reads it (Busy, bit 7, inverted).
constexpr uint8_t status_raised(uint8_t n) {
  return static_cast<uint8_t>(((n << 4) | 0x08) ^ 0x80);
}
// The same reply lines with the handshake line low.
constexpr uint8_t status_lowered(uint8_t n) { return static_cast<uint8_t>((n << 4) ^ 0x80); }

// How the peer answers one nibble exchange (one rise of the PC's strobe).
struct nibble_reply {
  uint8_t nibble = 0;
  unsigned rise_late = 0;  // reads after the strobe rises before the line goes up
  unsigned fall_late = 0;  // reads after the strobe falls before the line goes down
  bool silent = false;     // the line never rises for this exchange
};

// A silent exchange: the peer takes the nibble and never raises its line.
constexpr nibble_reply no_answer() { return {0, 0, 0, true}; }

// Replies for whole bytes: two exchanges each, high nibble first.
std::vector<nibble_reply> byte_replies(std::initializer_list<uint8_t> bytes);
std::vector<nibble_reply> byte_replies(const std::vector<uint8_t> &bytes);
// Script concatenation: a + b.
std::vector<nibble_reply> operator+(std::vector<nibble_reply> a,
                                    const std::vector<nibble_reply> &b);

// Answers each nibble exchange with the next entry of its script; once the
// script is used up it answers nothing (the line stays low), so a peer with an
// empty script never answers at all.
class scripted_peer : public cable_peer {
public:
  explicit scripted_peer(std::vector<nibble_reply> script = {});

  // Starts with the line raised, showing nibble n, and lowers it on its own
  // `fall_late` reads later (or never, when fall_late is `never`).
  static constexpr unsigned never = ~0u;
  void start_raised(uint8_t n, unsigned fall_late);

  void on_data(uint8_t value) override;
  void on_control(uint8_t) override {}
  uint8_t on_status_read() override;

  // Strobe rises seen so far, and the nibbles they carried.
  size_t exchanges() const { return received_.size(); }
  const std::vector<uint8_t> &received() const { return received_; }

private:
  struct change {
    bool pending = false;
    unsigned late = 0;
    uint8_t status = 0;
  };
  void schedule(uint8_t status, unsigned late);

  std::vector<nibble_reply> script_;
  size_t next_ = 0;
  bool strobe_ = false;
  uint8_t status_ = 0x80;
  uint8_t nibble_ = 0;      // the reply nibble on the lines now
  unsigned fall_late_ = 0;  // of the exchange in progress
  change change_;
  std::vector<uint8_t> received_;
};

// A peer whose status register never changes.
class constant_peer : public cable_peer {
public:
  explicit constant_peer(uint8_t status) : status_(status) {}
  void on_data(uint8_t) override {}
  void on_control(uint8_t) override {}
  uint8_t on_status_read() override { return status_; }

private:
  uint8_t status_;
};
