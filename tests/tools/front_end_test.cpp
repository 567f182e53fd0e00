// SPDX-License-Identifier: GPL-2.0-or-later
// The front end: hexadecimal arguments, the port option and the program name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_end.h"

namespace {

TEST(HexDigitValue, DigitsOfBothCasesAndTheirNeighbours) {
  const struct {
    int character;
    int value;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      // the characters next to each range
      {'/', -1},
      {':', -1},
      {'`', -1},
      {'g', -1},
      {'@', -1},
      {'G', -1},
      {'\0', -1},
      {'x', -1},
      {' ', -1},
      // top bit set, as a signed and as an unsigned char
      {static_cast<char>(0xB1), -1},
      {0xB1, -1},
      {0xE6, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hex_digit_value(c.character), c.value) << "character " << c.character;
}

TEST(ParseHex, TakesAtMostEightLeadingDigits) {
  const struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"80010000", 0x80010000u},
      {"ABCDEF", 0xABCDEFu},
      {"abcdef", 0xABCDEFu},
      {"1f800000", 0x1F800000u},
      {"400", 0x400u},
      {"0x400", 0},
      {"", 0},
      {"1234567890", 0x12345678u},
      {"ffffffffff", 0xFFFFFFFFu},
      {"1f80zz", 0x1F80u},
      {"-1", 0},
      {" 12", 0},
      {"0000000012", 0},  // the ninth and tenth digits are not taken
  };
  for (const auto &c : cases) EXPECT_EQ(parse_hex(c.text), c.value) << '"' << c.text << '"';
}

TEST(ProgramName, LastPathComponent) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {
      {"C:\\TOOLS\\DUMPRAM.EXE", "DUMPRAM.EXE"},
      {"C:DUMPRAM.EXE", "DUMPRAM.EXE"},
      {"DUMPRAM.EXE", "DUMPRAM.EXE"},
      {"/usr/local/bin/dumpram", "dumpram"},
      {"./dumpram", "dumpram"},
      {"a\\b/c", "c"},
      {"a/b\\c", "c"},
      {"C:x/y", "y"},  // a separator wins over the drive colon
      {"bin/", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(program_name(c.path), c.name) << (c.path ? c.path : "(null)");
}

// What the parser made of a command line, copied out of the words it saw.
struct parsed {
  int16_t port;
  bool show_usage;
  std::vector<std::string> args;
};

// Runs the parser on a command line given as words after the program name.
parsed parse(std::vector<std::string> words, int minimum, int positional) {
  words.insert(words.begin(), "tool");
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  command_line line =
      parse_command_line(static_cast<int>(words.size()), argv.data(), minimum, positional);
  return {line.port, line.show_usage, std::vector<std::string>(line.args.begin(), line.args.end())};
}

TEST(ParseCommandLine, PortOptionAndPositionalArguments) {
  using words = std::vector<std::string>;
  const struct {
    words argv;
    int minimum, positional;
    int16_t port;
    words args;
  } cases[] = {
      // dumpram: three positional arguments
      {{"f", "1f800000", "400"}, 3, 3, 1, {"f", "1f800000", "400"}},
      {{"-p2", "f", "a", "b"}, 3, 3, 2, {"f", "a", "b"}},
      {{"/p2", "f", "a", "b"}, 3, 3, 2, {"f", "a", "b"}},
      {{"-p", "2", "f", "a", "b"}, 3, 3, 2, {"f", "a", "b"}},
      {{"-p", "23", "f", "a", "b"}, 3, 3, 2, {"f", "a", "b"}},
      {{"-p23", "f", "a", "b"}, 3, 3, 2, {"f", "a", "b"}},
      {{"-p0", "f", "a", "b"}, 3, 3, 0, {"f", "a", "b"}},
      {{"-p5", "f", "a", "b"}, 3, 3, 5, {"f", "a", "b"}},
      {{"-pa", "f", "a", "b"}, 3, 3, 49, {"f", "a", "b"}},
      // other option words are skipped whole
      {{"-P2", "f", "a", "b"}, 3, 3, 1, {"f", "a", "b"}},
      {{"-x", "f", "a", "b"}, 3, 3, 1, {"f", "a", "b"}},
      {{"-", "f", "a", "b"}, 3, 3, 1, {"f", "a", "b"}},
      {{"/", "f", "a", "b"}, 3, 3, 1, {"f", "a", "b"}},
      // the option counts only in the first word; later words are arguments
      {{"f", "-p2"}, 2, 2, 1, {"f", "-p2"}},
      {{"f", "/p3", "x"}, 1, 1, 1, {"f"}},
      // words after the last argument are ignored
      {{"f", "80010000", "extra", "more"}, 2, 2, 1, {"f", "80010000"}},
      // an empty next word gives the NUL character as the digit
      {{"-p", "", "f"}, 1, 1, PORT_DIGIT_MISSING, {"f"}},
  };
  for (const auto &c : cases) {
    parsed line = parse(c.argv, c.minimum, c.positional);
    std::string shown;
    for (const auto &w : c.argv) shown += "[" + w + "]";
    EXPECT_FALSE(line.show_usage) << shown;
    EXPECT_EQ(line.port, c.port) << shown;
    EXPECT_EQ(line.args, c.args) << shown;
  }
}

TEST(ParseCommandLine, MissingWordsShowTheUsage) {
  using words = std::vector<std::string>;
  const struct {
    words argv;
    int minimum, positional;
  } cases[] = {
      {{}, 1, 1},                 // runexe, flashrom, dumprom with nothing
      {{"f"}, 2, 2},              // upload without an address
      {{"f", "80010000"}, 3, 3},  // dumpram without a size
      {{"-p2", "f"}, 2, 2},       // enough words, but the option is one of them
      {{"-p2"}, 1, 1},            // the option word alone
      {{"-p"}, 1, 1},             // "-p" last: its digit word is missing
      {{"-p", "2"}, 1, 1},        // the digit word is consumed, no file name left
      {{"-x", "f", "1f800000"}, 3, 3},
  };
  for (const auto &c : cases) {
    parsed line = parse(c.argv, c.minimum, c.positional);
    std::string shown;
    for (const auto &w : c.argv) shown += "[" + w + "]";
    EXPECT_TRUE(line.show_usage) << shown;
  }
}

TEST(ParsePortOnly, CartverTakesTheOptionAndIgnoresTheRest) {
  using words = std::vector<std::string>;
  const struct {
    words argv;
    int16_t port;
  } cases[] = {
      {{}, 1},          {{"-p3"}, 3},           {{"/p4"}, 4},
      {{"-p", "2"}, 2}, {{"-p", "23", "x"}, 2}, {{"-p"}, PORT_DIGIT_MISSING},
      {{"-P2"}, 1},     {{"x", "-p2"}, 1},      {{"anything", "at", "all"}, 1},
  };
  for (const auto &c : cases) {
    words w = c.argv;
    w.insert(w.begin(), "cartver");
    std::vector<char *> argv;
    for (auto &s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(parse_port_only(static_cast<int>(w.size()), argv.data()), c.port) << w.size();
  }
}

}  // namespace
