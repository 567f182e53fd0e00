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
  enum class command { none, serve, run, help } what = command::none;
  std::string socket_path;             // serve
  std::vector<std::string> program;    // run: PROGRAM ARGS...
  int lpt = 1;                         // run: CARTLINK_LPTn to set

  std::optional<uint8_t> mode;
  std::optional<uint8_t> after_exec_mode;
  std::optional<std::vector<uint8_t>> version_record; // 4 header bytes + text
  std::optional<std::string> rom_file;
  std::vector<memory_load> loads;
  std::optional<std::string> state_dir;
  cartridge_faults faults;
  uint32_t rom_time = 0;
  bool log_stderr = false;
  std::optional<std::string> log_file;
  std::optional<std::string> trace_file;
};

// Parses argv[1..]. On a bad command line returns false with a one-line
// reason in error (no "cartsim: " prefix, no newline).
bool parse_cartsim_args(int argc, const char *const *argv, cartsim_options &options,
                        std::string &error);

// game | nogame | reflash | a byte in hexadecimal (48, 0x48).
bool parse_mode_word(const std::string &word, uint8_t &mode);

// HHHHHHHH:TEXT (the fourth byte is the count of text bytes on the wire: TEXT
// may be shorter, then zero bytes follow, but not longer) or HHHHHH:TEXT
// (the count is the length of TEXT). Gives the 4 header bytes + TEXT.
bool parse_version_word(const std::string &word, std::vector<uint8_t> &record, std::string &error);

extern const char CARTSIM_USAGE[];
