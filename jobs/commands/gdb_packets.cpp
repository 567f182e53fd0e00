// SPDX-License-Identifier: GPL-2.0-or-later
#include "gdb_packets.h"

namespace {

// Turns received bytes into protocol events and builds reply frames, along with the hex and escape
// conversions that packet contents need. The decoder keeps its place between feed calls, going
// from '$' through the payload to the two checksum digits, so a frame may arrive in any number of
// pieces. hex_value serves both the checksum and the parsers, and its -1 for a bad digit has to be
// tested before the number is used.
constexpr char DIGITS[] = "0123456789abcdef";
constexpr uint8_t INTERRUPT = 0x03;
constexpr uint8_t ESCAPE = '}';

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool gdb_decoder::feed(uint8_t byte, gdb_event *event) {
  switch (state_) {
    case state::idle:
      if (byte == '$') break;
      if (byte == '+' || byte == '-' || byte == INTERRUPT) {
        *event = {byte == '+'   ? gdb_event::ack
                  : byte == '-' ? gdb_event::nak
                                : gdb_event::interrupt,
                  {}};
        return true;
      }
      return false;
    case state::payload:
      if (byte == '#') {
        state_ = state::first_digit;
        return false;
      }
      if (byte == '$') break;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      // The sum above also takes escape bytes and bytes past the limit, so the checksum of an
      // overlong frame can still be judged.
      if (payload_.size() < limit_)
        payload_.push_back(static_cast<char>(byte));
      else
        too_long_ = true;
      return false;
    case state::first_digit:
      given_ = hex_value(byte);
      state_ = state::second_digit;
      return false;
    case state::second_digit: {
      const int low = hex_value(byte);
      // Each digit needs its own sign test: '1' followed by a non-digit gives 16 - 1 = 15, which
      // would match a sum of 0x0f.
      const bool agrees = given_ >= 0 && low >= 0 && given_ * 16 + low == sum_;
      state_ = state::idle;
      if (!agrees)
        *event = {gdb_event::bad_checksum, {}};
      else if (too_long_)
        *event = {gdb_event::oversized, {}};
      else
        *event = {gdb_event::packet, std::move(payload_)};
      // A moved-from string has unspecified content, so it is emptied explicitly.
      payload_.clear();
      return true;
    }
  }
  // A '$': a new frame starts.
  state_ = state::payload;
  payload_.clear();
  too_long_ = false;
  sum_ = 0;
  return false;
}

std::string gdb_frame(const std::string &payload) {
  uint8_t sum = 0;
  // For "OK" the sum is 0x4f + 0x4b = 0x9a, giving "$OK#9a".
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += DIGITS[sum >> 4];
  out += DIGITS[sum & 15];
  return out;
}

std::string gdb_escape(const uint8_t *data, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    // '*' is escaped because GDB reads it in a reply as a run-length mark. '#' (0x23) becomes '}'
    // and 0x03.
    if (b == '#' || b == '$' || b == ESCAPE || b == '*') {
      out += static_cast<char>(ESCAPE);
      out += static_cast<char>(b ^ 0x20);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

bool gdb_unescape(const char *text, size_t size, std::vector<uint8_t> &out) {
  out.clear();
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == ESCAPE) {
      // The index moves on to the escaped byte here, so the loop does not visit that byte again as
      // data.
      if (++i == size) return false;
      b = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ 0x20);
    }
    out.push_back(b);
  }
  return true;
}

std::string gdb_hex(const uint8_t *data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += DIGITS[data[i] >> 4];
    out += DIGITS[data[i] & 15];
  }
  return out;
}

std::string gdb_hex(const std::string &text) {
  return gdb_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

bool gdb_unhex(const char *text, size_t size, std::vector<uint8_t> &out) {
  out.clear();
  if (size % 2 != 0) return false;
  out.reserve(size / 2);
  for (size_t i = 0; i < size; i += 2) {
    const int high = hex_value(static_cast<uint8_t>(text[i]));
    const int low = hex_value(static_cast<uint8_t>(text[i + 1]));
    // On a bad digit, out keeps the bytes decoded so far, so callers must go by the result.
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

bool gdb_hex_number(const std::string &text, uint32_t &value) {
  // Eight digits fill 32 bits exactly, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int digit = hex_value(static_cast<uint8_t>(c));
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}
