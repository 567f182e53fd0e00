// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartlink_numbers.h"

#include <cstdio>

#include "front_end.h"

// Reads the hexadecimal words of the command line and words the refusals. A failing check fills
// problem with one line that quotes the user's word through quoted_word, and leaves value
// untouched.
std::string quoted_word(const std::string &word) {
  std::string out = "\"";
  for (char c : word) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

std::string character(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  char text[16];
  // A byte from 0x80 on is shown as a number here, since it may be just one part of a multi-byte
  // character.
  if (u < 0x20 || u >= 0x7F)
    std::snprintf(text, sizeof text, "byte 0x%02x", u);
  else
    std::snprintf(text, sizeof text, "'%c'", c);
  return text;
}

}  // namespace

bool parse_hex_word(const char *what, const std::string &word, uint32_t &value,
                    std::string &problem) {
  const std::string head = std::string(what) + " " + quoted_word(word) + ": ";
  // A bare "0x" leaves no digits but start at 2, which picks the message below.
  size_t start = word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
  const std::string digits = word.substr(start);
  if (digits.empty()) {
    problem =
        head + (start ? "no hexadecimal digits after 0x" : "empty, wants a hexadecimal number");
    return false;
  }
  for (char c : digits) {
    if (hex_digit_value(static_cast<unsigned char>(c)) < 0) {
      problem = head + character(c) + " is not a hexadecimal digit";
      return false;
    }
  }
  // Eight digits fill 32 bits exactly. Leading zeros count too: 000000001 is refused.
  if (digits.size() > 8) {
    problem = head + "more than eight hexadecimal digits";
    return false;
  }
  value = parse_hex(digits.c_str());
  return true;
}

bool check_range(const std::string &size_word, uint32_t address, uint32_t size,
                 std::string &problem) {
  const std::string head = "size " + quoted_word(size_word) + ": ";
  if (size == 0) {
    problem = head + "a size of 0 moves nothing";
    return false;
  }
  // The sum is made in 64 bits so that it cannot wrap. From 0xffffff00, a size of 0x100 ends at
  // 0xffffffff and passes; 0x101 is refused.
  if (static_cast<uint64_t>(address) + size - 1 > 0xFFFFFFFFull) {
    char text[96];
    std::snprintf(text, sizeof text, "from 0x%08x the range runs past 0xffffffff",
                  static_cast<unsigned>(address));
    problem = head + text;
    return false;
  }
  return true;
}
