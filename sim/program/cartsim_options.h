// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the cartsim program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cartridge_faults.h"

struct memory_load {
  std::string file;
  uint32_t address = 0;
};

struct cartsim_options {
  enum class command { none, serve, run, help, version } what = command::none;
  std::string socket_path;           // serve
  std::vector<std::string> program;  // run: PROGRAM ARGS...
  int lpt = 1;                       // run: CARTLINK_LPTn to set

  std::optional<uint8_t> mode;
  std::optional<uint8_t> after_exec_mode;
  std::optional<std::vector<uint8_t>> version_record;  // 4 header bytes + text
  std::optional<std::string> rom_file;
  std::vector<memory_load> loads;
  std::optional<std::string> state_dir;
  cartridge_faults faults;
  uint32_t rom_time = 0;
  std::optional<uint32_t> flash_time;  // 'U' alone; rom_time when unset
  bool log_stderr = false;
  std::optional<std::string> log_file;
  std::optional<std::string> trace_file;
  // Guarded batches for the tools that ask (cable_protocol.h); run gives its
  // program CARTLINK_CABLE_BATCHES=1. --no-batches: the byte protocol alone,
  // and CARTLINK_CABLE_BATCHES=0 for run's program.
  bool batches = true;
  // Lines for stderr about the command line (an old spelling), without the
  // "cartsim: " prefix.
  std::vector<std::string> notes;
};

// Parses argv[1..]. On a bad command line returns false with a one-line
// reason in error (no "cartsim: " prefix, no newline).
bool parse_cartsim_args(int argc, const char *const *argv, cartsim_options &options,
                        std::string &error);

// game | nogame | reflash | a byte in hexadecimal (48, 0x48).
bool parse_mode_word(const std::string &word, uint8_t &mode);

// HHHHHHHH:TEXT (the fourth byte is the count of text bytes on the wire: TEXT
// may be shorter, then zero bytes follow, but not longer) or HHHHHH:TEXT
// (the count is the length of TEXT). Gives the 4 header bytes + TEXT; on a
// bad word the reason in error follows the option's name ("wants ...").
bool parse_version_word(const std::string &word, std::vector<uint8_t> &record, std::string &error);

// The usage text of cartsim --help, made from the table of options.
std::string cartsim_usage();

// The table of options as the usage shows it: name, value placeholder
// (empty for a flag), help line; hidden ones are old spellings.
struct cartsim_option_doc {
  std::string name;
  std::string value;
  std::string help;
  bool hidden;
};
std::vector<cartsim_option_doc> cartsim_option_docs();
