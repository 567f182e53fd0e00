// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command line: options anywhere before or after the command,
// "--" ends them, and a classic tool's name hands every later word to that
// tool untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "job_context.h"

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
  bool full = false;  // rom flash: every block sent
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

// The numbers a command's arguments give, read before the port is touched.
struct command_numbers {
  uint32_t address = 0;
  uint32_t size = 0;
};

// How a command reaches the cartridge.
enum class cartridge_use {
  none,      // talks to no cartridge (ports)
  own,       // looks at the system first, then opens the port itself (doctor)
  selected,  // the port is selected before the job starts
};

// A command, the arguments it takes after its name (and sub-command), and
// what it does. The argument fields are numbers from 0 among those
// arguments, -1 for none.
struct cartlink_command {
  const char *name;
  const char *sub;  // nullptr: no sub-command
  size_t arguments;
  const char *usage;    // "put FILE|- ADDR", for the usage errors
  const char *brief;    // "put FILE|- ADDR", its line in cartlink --help
  const char *summary;  // what it does, the rest of that line
  size_t optional = 0;  // arguments that may follow
  // The job, with the words and options checked and the numbers read.
  job_result (*run)(job_context &ctx, const cartlink_line &line, const command_numbers &numbers);
  cartridge_use cartridge = cartridge_use::selected;
  // Given its optional argument, an image file, it reads that in place of
  // the cartridge (rom info FILE).
  bool image_instead = false;
  // The argument that, given as "-", puts the data on standard output (so
  // --json goes to no object there).
  int stdout_argument = -1;
  // The hexadecimal address and size, read and checked first; a size is a
  // range from the address.
  int address_argument = -1;
  int size_argument = -1;
  // The file read: with an address its size must fit from it; with
  // --backup it is not the backup.
  int input_argument = -1;
  // The options it takes beyond the common ones: --force, --zero-bss, and
  // rom flash's --backup, --no-backup, --no-verify and --full.
  bool force = false;
  bool zero_bss = false;
  bool flash_options = false;
  // The class of cartlink serve --allow a client needs for it: "read",
  // "write", "run" or "flash"; nullptr: never served.
  const char *served_class = "read";
  // Runs a session of many jobs in place of one job (serve,
  // cartlink_serve.h).
  bool session = false;
};

std::span<const cartlink_command> cartlink_commands();

// The command the words name, or nullptr.
const cartlink_command *find_command(const std::vector<std::string> &words);
// Its arguments in words: those after its name and sub-command.
std::vector<std::string> command_arguments(const cartlink_command &command,
                                           const std::vector<std::string> &words);
// Whether the run talks to a cartridge (ports and rom info FILE do not),
// and whether the port is selected before its job starts.
bool talks_to_cartridge(const cartlink_command &command, const cartlink_line &line);
bool selects_port(const cartlink_command &command, const cartlink_line &line);
// Whether its data goes to standard output ("-" as its stdout_argument).
bool data_on_stdout(const cartlink_command &command, const cartlink_line &line);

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

// Why a port setting names a kind that no port kind is ("tcp:host"): the
// words after "--device: " or "CARTLINK_LPT1=...: "; "" for any other
// setting (a kind's, a path, or a bare word the port table refuses).
std::string unknown_port_kind(const std::string &value);
