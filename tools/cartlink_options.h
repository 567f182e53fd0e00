// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command line: options anywhere before or after the command,
// "--" ends them, and a classic tool's name hands every later word to that
// tool untouched.
#pragma once

#include <optional>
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
  std::optional<std::string> backup;
  std::vector<std::string> words;  // the command, its sub-command and arguments

  // The classic tool named, and the words after its name as given.
  std::string classic;
  std::vector<std::string> passthrough;

  std::string error;  // a usage error, one line without "cartlink: "
};

// The six tools of the original system, reached through cartlink.
bool is_classic_tool(const std::string &name);

cartlink_line parse_cartlink_line(int argc, char **argv);

// Checks the words and options against what the command takes; the error
// (empty when all is well) is one line.
std::string check_command(const cartlink_line &line);
