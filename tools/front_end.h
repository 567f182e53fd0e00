// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line front end shared by the six tools: word counts, the port
// option, hexadecimal arguments, the program name and the usage text.
#pragma once

#include <cstdint>
#include <vector>

// 0..15 for a hexadecimal digit in either case, -1 for any other character.
int hex_digit_value(int character);

// Value of the leading hexadecimal digits of text, at most eight of them.
// No sign, no prefix, no blanks: "0x400" and "" both give 0.
uint32_t parse_hex(const char *text);

// The last component of a program path: after the last '\' or '/', else
// after a drive colon, else the whole word. A null path gives "".
const char *program_name(const char *path);

// Port number given when "-p" asks for a digit in a word that is not there:
// the value of a NUL character taken as the digit.
constexpr int16_t PORT_DIGIT_MISSING = 0 - '0';

// What the front end takes from a command line.
struct command_line {
  int16_t port = 1;                // digit character minus '0', not range-checked
  bool show_usage = false;         // too few words, or a positional argument missing
  std::vector<const char *> args;  // the positional arguments, in order
};

// Takes an optional port option from the first word, then `positional`
// arguments. `minimum_words` counts the words after the program name,
// option words included.
command_line parse_command_line(int argc, char **argv, int minimum_words, int positional);

// cartver's reading: only the port option counts, every other word is ignored.
int16_t parse_port_only(int argc, char **argv);

// The texts one tool shows with its usage. Each "%s" stands for the program
// name; further lines end with a null pointer.
struct tool_texts {
  const char *description;
  const char *usage;
  const char *const *further;
};

// Banner, description, usage and further lines on stderr, then exit status 1.
[[noreturn]] void print_usage(const tool_texts &texts, const char *program_path);

// The build date shown in the banner.
const char *build_date_text();
