// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_access_log.h"

#include <cstdio>

namespace {

// Derives several views of the recorded register accesses and prints accesses and segments as
// text. The views are recomputed from accesses at each call, so they follow later additions and
// clear(). Offered bytes come from the offered nibbles, and those from the data writes, so control
// writes and status reads in between do not disturb the pairing.
std::ostream &hex_byte(std::ostream &out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return out << text;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const reg_access &access) {
  const char *name = access.op == reg_op::data ? "D " : access.op == reg_op::control ? "C " : "S ";
  return hex_byte(out << name, access.value);
}

std::ostream &operator<<(std::ostream &out, const data_segment &segment) {
  out << '{';
  if (segment.data < 0)
    out << "start";
  else
    hex_byte(out, static_cast<unsigned>(segment.data));
  return out << ", " << segment.reads << " reads}";
}

std::vector<uint8_t> port_trace::data_writes() const {
  std::vector<uint8_t> values;
  for (const auto &a : accesses)
    if (a.op == reg_op::data) values.push_back(a.value);
  return values;
}

int port_trace::last_data_write() const {
  for (auto it = accesses.rbegin(); it != accesses.rend(); ++it)
    if (it->op == reg_op::data) return it->value;
  return -1;
}

std::vector<uint8_t> port_trace::control_writes() const {
  std::vector<uint8_t> values;
  for (const auto &a : accesses)
    if (a.op == reg_op::control) values.push_back(a.value);
  return values;
}

size_t port_trace::status_reads() const {
  size_t n = 0;
  for (const auto &a : accesses)
    if (a.op == reg_op::status) ++n;
  return n;
}

std::vector<data_segment> port_trace::segments() const {
  std::vector<data_segment> result;
  for (const auto &a : accesses) {
    if (a.op == reg_op::data) {
      // Each data write opens a segment, even when it repeats the last value; control writes are
      // passed over. S, D 05, S, S, C, D 05 gives {-1, 1}, {5, 2}, {5, 0}.
      result.push_back({a.value, 0});
    } else if (a.op == reg_op::status) {
      if (result.empty()) result.push_back({-1, 0});
      ++result.back().reads;
    }
  }
  return result;
}

std::vector<uint8_t> port_trace::offered_nibbles() const {
  std::vector<uint8_t> nibbles;
  // Bit 4 is the strobe: 0x15 yields nibble 5, while 0x05 is skipped.
  for (uint8_t v : data_writes())
    if (v & 0x10) nibbles.push_back(v & 0x0F);
  return nibbles;
}

std::vector<uint8_t> port_trace::offered_bytes() const {
  std::vector<uint8_t> nibbles = offered_nibbles();
  std::vector<uint8_t> bytes;
  // Comparing i + 1 drops an odd last nibble and avoids size() - 1 wrapping on an empty list.
  // Nibbles 4, 1, 7 give the single byte 0x41.
  for (size_t i = 0; i + 1 < nibbles.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  return bytes;
}
