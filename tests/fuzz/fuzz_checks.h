// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets assert: a property that must hold (abort, which
// libFuzzer and the replay report, when it does not), and one line of
// printable text for every refusal.
#pragma once

#include <cstdlib>
#include <string>

inline void check(bool ok) {
  if (!ok) std::abort();
}

// One line a terminal shows as it is: no control bytes, no newline.
inline bool printable_line(const std::string &text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}
