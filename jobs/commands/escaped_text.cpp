// SPDX-License-Identifier: GPL-2.0-or-later
#include "escaped_text.h"

#include <cstdio>

// Builds the line byte by byte, writing bytes below 0x20 or from 0x7F up as four characters, so a
// line feed becomes \x0a.
std::string escaped(const uint8_t *text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
