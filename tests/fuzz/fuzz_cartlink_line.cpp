// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the cartlink command's option and number parsing.
//
// The input is a command line: words separated by NUL bytes, the first one
// the program path (an empty input is a command line with no words at all).
// Each word lives in a heap block of exactly its length plus the NUL, so a
// read past the end of a word is caught by AddressSanitizer.
//
// The split into options and words, the hand-over to a classic tool and the
// reading of hexadecimal numbers are compared with reference readings
// written from the rules themselves. Every refusal must be one line of
// printable text, whatever bytes the words hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cartlink_numbers.h"
#include "cartlink_options.h"
#include "fuzz_checks.h"
#include "fuzz_command_line.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_classic(const std::string &w) {
  return w == "runexe" || w == "upload" || w == "dumpram" || w == "dumprom" || w == "flashrom" ||
         w == "cartver";
}

// The words that are not options, up to a classic tool's name: "--" ends
// the options; before it a word of two or more characters that begins with
// '-' is an option; -p, --port, -P, --device, --log, --backup, --allow,
// --elf, --at, --timeout and --listen without a value in the same word take
// the next word as theirs, and --get the next three. classic gets the index
// of the tool's name, or 0.
std::vector<std::string> reference_words(const std::vector<std::string> &argv, size_t &classic) {
  std::vector<std::string> words;
  bool ended = false;
  classic = 0;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string &w = argv[i];
    if (!ended && w == "--") {
      ended = true;
      continue;
    }
    if (!ended && w.size() > 1 && w[0] == '-') {
      if (w == "-p" || w == "--port" || w == "-P" || w == "--device" || w == "--log" ||
          w == "--backup" || w == "--allow" || w == "--elf" || w == "--at" || w == "--timeout" ||
          w == "--listen")
        ++i;
      else if (w == "--get")
        i += 3;
      continue;
    }
    if (words.empty() && is_classic(w)) {
      classic = i;
      return words;
    }
    words.push_back(w);
  }
  return words;
}

// Hexadecimal with or without 0x (or 0X), one to eight digits, nothing else.
bool reference_hex(const std::string &word, uint32_t &value) {
  size_t start = word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
  std::string digits = word.substr(start);
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits)
    if (!is_hex_digit(c)) return false;
  value = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_command_line input;
  if (!input.split(data, size)) return 0;

  cartlink_line line = parse_cartlink_line(input.argc, input.argv.data());
  check(line.port >= 1 && line.port <= 4);
  check(printable_line(line.error));
  if (line.error.empty()) {
    size_t classic = 0;
    std::vector<std::string> expected = reference_words(input.words, classic);
    if (classic != 0) {
      check(line.classic == input.words[classic]);
      check(line.passthrough ==
            std::vector<std::string>(input.words.begin() + static_cast<long>(classic) + 1,
                                     input.words.end()));
    } else {
      check(line.classic.empty() && line.passthrough.empty());
      check(line.words == expected);
      check(printable_line(check_command(line)));
    }
  }

  // Every word as an address, and each pair of words as address and size.
  for (size_t i = 0; i < input.words.size(); ++i) {
    uint32_t value = 0x5A5A5A5A, expected = 0;
    std::string problem;
    bool ok = parse_hex_word("address", input.words[i], value, problem);
    check(ok == reference_hex(input.words[i], expected));
    if (ok) {
      check(value == expected && problem.empty());
    } else {
      check(value == 0x5A5A5A5A);  // left alone on a refusal
      check(problem.rfind("address \"", 0) == 0 && printable_line(problem));
    }
    uint32_t address = 0, length = 0;
    if (i + 1 < input.words.size() && reference_hex(input.words[i], address) &&
        reference_hex(input.words[i + 1], length)) {
      std::string range_problem;
      bool fits = check_range(input.words[i + 1], address, length, range_problem);
      check(fits == (length != 0 && static_cast<uint64_t>(address) + length <= 0x100000000ull));
      check(fits == range_problem.empty());
      check(fits || (range_problem.rfind("size \"", 0) == 0 && printable_line(range_problem)));
    }
  }
  return 0;
}
