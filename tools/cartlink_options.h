// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command line: options anywhere before or after the command,
// "--" ends them, and a classic tool's name hands every later word to that
// tool untouched.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

struct cartlink_line {
  int port = 1;
  bool port_given = false;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool force = false;
  bool zero_bss = false;
  bool no_verify = false;
  bool no_backup = false;
  bool stdio = false;                // serve: the protocol on stdin and stdout
  std::optional<std::string> allow;  // serve --allow: the classes a client may use
  std::optional<std::string> backup;
  std::optional<std::string> device;  // --device: the port's value, as CARTLINK_LPTn takes it
  int verbose = 0;                    // -v lines per command, -vv with handshake figures
  std::optional<std::string> log;     // --log FILE: the -v lines, whatever the verbosity
  std::vector<std::string> words;     // the command, its sub-command and arguments

  // The classic tool named, and the words after its name as given.
  std::string classic;
  std::vector<std::string> passthrough;

  std::string error;  // a usage error, one line without "cartlink: "
};

// One option of the command line (the table in cartlink_options.cpp).
struct cartlink_option {
  const char *short_name;  // "-p", or nullptr
  const char *long_name;   // "--port"
  const char *value_name;  // "N" for an option that takes a value; nullptr for a flag
  const char *help;        // its line in cartlink --help; nullptr: in its command's help
  // What an option with a value does (or a flag without a field): name as
  // given, value "" for a flag.
  bool (*take)(cartlink_line &line, const std::string &name, const std::string &value);
  bool cartlink_line::*flag;  // the field a flag sets
};

std::span<const cartlink_option> cartlink_options();

// A command and the arguments it takes after its name (and sub-command).
struct cartlink_command {
  const char *name;
  const char *sub;  // nullptr: no sub-command
  size_t arguments;
  const char *usage;    // "put FILE|- ADDR", for the usage errors
  const char *brief;    // "put FILE|- ADDR", its line in cartlink --help
  const char *summary;  // what it does, the rest of that line
  size_t optional = 0;  // arguments that may follow
};

std::span<const cartlink_command> cartlink_commands();

// The six tools of the original system, reached through cartlink.
bool is_classic_tool(const std::string &name);
std::span<const char *const> classic_tool_names();

cartlink_line parse_cartlink_line(int argc, char **argv);

// The command the words name, as "command" shows it ("rom flash"), or ""
// when they name none.
std::string command_name(const std::vector<std::string> &words);

// Checks the words and options against what the command takes; the error
// (empty when all is well) is one line.
std::string check_command(const cartlink_line &line);
