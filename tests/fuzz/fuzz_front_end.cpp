// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the tools' command-line front end.
//
// The input is a command line: words separated by NUL bytes, the first one
// the program path (an empty input is a command line with no words at all).
// Each word lives in a heap block of exactly its length plus the NUL, so a
// read past the end of a word is caught by AddressSanitizer.
//
// The word-count and port-option rules, parse_hex, hex_digit_value and
// program_name are compared with reference readings written from the rules
// themselves, on std::string lengths rather than NUL tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "front_end.h"
#include "fuzz_command_line.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct reference_line {
  bool usage = false;
  int port = 1;
  std::vector<size_t> args;  // indexes into the words
};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The port option: only the first word after the program name, beginning
// with '-' or '/'; its second character 'p' makes it the port option; the
// digit is its third character or, for a two-character word, the first
// character of the next word (consumed too). Returns the words used.
size_t reference_option(const std::vector<std::string> &words, int &port) {
  if (words.size() < 2) return 0;
  const std::string &w = words[1];
  if (w.empty() || (w[0] != '-' && w[0] != '/')) return 0;
  if (w.size() < 2 || w[1] != 'p') return 1;
  if (w.size() >= 3) {
    port = w[2] - '0';
    return 1;
  }
  port = words.size() > 2 ? (words[2].empty() ? 0 : words[2][0]) - '0' : 0 - '0';
  return 2;
}

reference_line reference_parse(const std::vector<std::string> &words, size_t minimum,
                               size_t positional) {
  reference_line line;
  if (words.size() < minimum + 1) {
    line.usage = true;
    return line;
  }
  size_t position = 1 + reference_option(words, line.port);
  for (size_t i = 0; i < positional; ++i, ++position) {
    if (position >= words.size()) {
      line.usage = true;
      return line;
    }
    line.args.push_back(position);
  }
  return line;
}

int reference_port_only(const std::vector<std::string> &words) {
  int port = 1;
  if (words.size() >= 2 && words[1].size() >= 2 && (words[1][0] == '-' || words[1][0] == '/') &&
      words[1][1] == 'p')
    reference_option(words, port);
  return port;
}

// The leading hexadecimal digits, at most eight, read by the C library.
uint32_t reference_hex(const std::string &text) {
  std::string digits;
  for (char c : text) {
    if (digits.size() == 8 || !is_hex_digit(c)) break;
    digits.push_back(c);
  }
  return digits.empty() ? 0 : static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

int reference_digit(int c) {
  static const char lower[] = "0123456789abcdef";
  static const char upper[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i)
    if (c == lower[i] || c == upper[i]) return i;
  return -1;
}

// Offset of the program name in path: after the last '\' or '/', else after
// the last ':', else 0.
size_t reference_name_offset(const std::string &path) {
  size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return slash + 1;
  size_t colon = path.rfind(':');
  return colon != std::string::npos ? colon + 1 : 0;
}

// The minimum word counts and positional counts of the five tools with a
// usage text, and a few more combinations around them.
struct tool_shape {
  int minimum;
  int positional;
};
constexpr tool_shape shapes[] = {
    {1, 1},  // runexe, flashrom, dumprom
    {2, 2},  // upload
    {3, 3},  // dumpram
    {0, 0}, {0, 1}, {1, 2}, {0, 3}, {4, 3},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_command_line input;
  if (!input.split(data, size)) return 0;

  for (const tool_shape &shape : shapes) {
    command_line line =
        parse_command_line(input.argc, input.argv.data(), shape.minimum, shape.positional);
    reference_line expected = reference_parse(input.words, shape.minimum, shape.positional);
    check(line.show_usage == expected.usage);
    if (expected.usage) continue;
    check(line.port == expected.port);
    check(line.args.size() == expected.args.size());
    for (size_t i = 0; i < expected.args.size(); ++i)
      check(line.args[i] == input.argv[expected.args[i]]);
  }
  check(parse_port_only(input.argc, input.argv.data()) == reference_port_only(input.words));

  for (size_t i = 0; i < input.words.size(); ++i) {
    check(parse_hex(input.argv[i]) == reference_hex(input.words[i]));
    for (char c : input.words[i]) {
      // Both readings of a character with the top bit set are "not a digit".
      check(hex_digit_value(c) == reference_digit(c));
      check(hex_digit_value(static_cast<unsigned char>(c)) ==
            reference_digit(static_cast<unsigned char>(c)));
    }
  }

  if (input.argc == 0) {
    check(std::strcmp(program_name(nullptr), "") == 0);
  } else {
    const char *name = program_name(input.argv[0]);
    check(name == input.argv[0] + reference_name_offset(input.words[0]));
  }
  return 0;
}
