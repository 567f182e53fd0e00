// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the built tools: each run goes through `cartsim run`,
// which serves an emulated cartridge on a private virtual cable, and the
// test sees what a user sees (stdout, stderr, exit status, files) and what
// the cartridge saw (its command log).
//
// A fixture that sets in_process runs the same tools relinked with that
// cartridge in their own process instead (cartsim_in_process.cpp): the same
// options, state directory and log, a hundred times faster. Long transfers
// and their failures go that way; the cable keeps the runs that show it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data_pattern.h"
#include "process_runner.h"
#include "psx_exe.h"
#include "scratch_dir.h"

struct tool_outcome {
  process_result result;
  std::vector<std::string> log;  // one line per command the cartridge handled
  std::string disconnect;        // the closing "disconnect data=.." line, kept apart
};

// The path of a tool in the build's tools folder; an absolute path as it is.
std::string tool_program(const std::string &name);
// The same tool relinked with the emulated cartridge in its own process; an
// absolute path as it is.
std::string in_process_tool_program(const std::string &name);

class ToolE2E : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs tool with args against an emulated cartridge started with the given
  // cartsim options, in the test's directory. A file size limit in extra
  // applies to the tool only (not with in_process: the cartridge's state
  // files would be held to it too).
  tool_outcome run(const std::string &tool, const std::vector<std::string> &args,
                   const std::vector<std::string> &sim_options = {}, process_options extra = {});

  // Runs tool with args and no cartridge behind LPT1: CARTLINK_LPT1 as given.
  process_result run_alone(const std::string &tool, const std::vector<std::string> &args,
                           const std::string &lpt1);

  std::string path(const std::string &name) const { return (dir / name).string(); }
  void put(const std::string &name, const std::vector<uint8_t> &bytes) const;
  void put(const std::string &name, const std::string &text) const;
  std::vector<uint8_t> get(const std::string &name) const;
  bool exists(const std::string &name) const { return std::filesystem::exists(dir / name); }
  // The names in the test directory, cartsim's own files left out.
  std::vector<std::string> names() const;

  // Bytes of the emulated PSX memory kept in the state directory.
  std::vector<uint8_t> ram(uint32_t address, size_t size) const;
  std::vector<uint8_t> rom() const;

  std::unique_ptr<scratch_dir> scratch_owner;
  std::filesystem::path dir;    // the scratch directory, the tools' working directory
  std::filesystem::path state;  // cartsim --state, shared by the runs of one test
  bool in_process = false;      // run() uses the tools with the cartridge inside
};

// A gtest name from a case's description: "'U' refused" -> "U_refused".
std::string test_name(const std::string &description);

// "%s" lines as the cartridge logs them, built with printf formats.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
