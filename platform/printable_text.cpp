// SPDX-License-Identifier: GPL-2.0-or-later
#include "printable_text.h"

// Swaps control bytes in a copy; the cast leaves bytes from 0x80 up unchanged.
std::string printable(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}
