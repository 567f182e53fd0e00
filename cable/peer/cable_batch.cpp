// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_batch.h"

#include <cstdio>

namespace cable_batch_detail {

// Checks the whole batch before any operation is made, so the run can read operand bytes without
// bounds checks of its own.
bool well_formed(const uint8_t *ops, size_t size, std::string *error) {
  for (size_t at = 0; at < size;) {
    const size_t length = op_length(ops[at]);
    // A three-byte wait with only two bytes left is cut off; a length of 0 would keep the loop
    // from advancing.
    if (length == 0 || at + length > size) {
      char text[80];
      std::snprintf(text, sizeof text, "%s batch operation 0x%02X from the tool",
                    length == 0 ? "unknown" : "cut-off", static_cast<unsigned>(ops[at]));
      *error = text;
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace cable_batch_detail

bool cable_batch_has_frame_ops(const uint8_t *ops, size_t size) {
  using namespace cable_batch_detail;
  for (size_t at = 0; at < size;) {
    const size_t length = op_length(ops[at]);
    // An unknown tag has no length to step over, so the walk must end here.
    if (length == 0 || frames_only(ops[at])) return true;
    at += length;
  }
  return false;
}

bool cable_run_batch(cable_peer &peer, const uint8_t *ops, size_t size,
                     std::vector<uint8_t> &answer, std::string *error) {
  return cable_run_batch_on(peer, ops, size, answer, error);
}

bool cable_peer::run_batch(const uint8_t *ops, size_t size, std::vector<uint8_t> &answer,
                           std::string *error) {
  // Calls through cable_peer stay virtual, so a derived peer's own register handlers still run.
  return cable_run_batch(*this, ops, size, answer, error);
}
