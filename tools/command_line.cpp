// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a tool's command line: the optional port option in the first word,
// then the positional arguments.
#include "front_end.h"

namespace {

bool is_option_word(const char *word) { return word[0] == '-' || word[0] == '/'; }

bool is_port_option(const char *word) { return is_option_word(word) && word[1] == 'p'; }

// Takes the option word at argv[position], if there is one. Returns the
// number of words it used: 0 (no option), 1, or 2 when the digit came from
// the next word.
int take_port_option(int argc, char **argv, int position, int16_t &port) {
  if (position >= argc || !is_option_word(argv[position])) return 0;
  const char *word = argv[position];
  if (word[1] != 'p') return 1;  // any other option word is skipped
  if (word[2] != '\0') {
    port = static_cast<int16_t>(word[2] - '0');
    return 1;
  }
  if (position + 1 < argc) {
    port = static_cast<int16_t>(argv[position + 1][0] - '0');
  } else {
    port = PORT_DIGIT_MISSING;
  }
  return 2;
}

}  // namespace

command_line parse_command_line(int argc, char **argv, int minimum_words, int positional) {
  command_line result;
  if (argc - 1 < minimum_words) {
    result.show_usage = true;
    return result;
  }
  int position = 1;
  position += take_port_option(argc, argv, position, result.port);
  for (int i = 0; i < positional; ++i) {
    if (position >= argc) {
      result.show_usage = true;
      result.args.clear();
      return result;
    }
    result.args.push_back(argv[position++]);
  }
  return result;
}

int16_t parse_port_only(int argc, char **argv) {
  int16_t port = 1;
  if (argc > 1 && is_port_option(argv[1])) take_port_option(argc, argv, 1, port);
  return port;
}
