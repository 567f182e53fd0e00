// SPDX-License-Identifier: GPL-2.0-or-later
// Hexadecimal command-line arguments.
#include "front_end.h"

// Turns argument text into a 32-bit number, four bits a digit, stopping at the first character
// hex_digit_value rejects: "1fg" gives 0x1f.
int hex_digit_value(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

uint32_t parse_hex(const char *text) {
  uint32_t value = 0;
  // Eight digits fill the 32 bits; a ninth would push the first one out.
  for (int i = 0; i < 8; ++i) {
    int digit = hex_digit_value(static_cast<unsigned char>(text[i]));
    if (digit < 0) break;  // also stops at the terminating NUL
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}
