// SPDX-License-Identifier: GPL-2.0-or-later
// One soak run: a tool against cartsim with random faults, sizes and
// addresses drawn from a seed, and the check of what it left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_image.h"
#include "soak_process.h"

enum class tool_kind { upload, dumpram, dumprom, flashrom, runexe, cartver };
constexpr int TOOL_KINDS = 6;
const char *tool_name(tool_kind tool);

struct soak_paths {
  std::string cartsim;    // the cartsim program
  std::string tools_dir;  // where the six tools are
};

// Which cases may be drawn.
struct soak_choice {
  std::vector<tool_kind> tools;  // empty: all six
  bool small = false;            // upload, dumpram and runexe move at most 2 KiB
};

// The tool kind of a name, or false.
bool tool_from_name(const std::string &name, tool_kind &tool);

struct soak_case {
  uint64_t seed = 0;
  tool_kind tool = tool_kind::upload;
  std::string dir;                // run directory, absolute
  std::vector<std::string> argv;  // cartsim run ... -- tool ...
  std::string faults;             // the --faults list, empty for none
  int fault_items = 0;
  // Set when no fault drawn can make the run fail and its inputs are good:
  // a failure is then a soak failure.
  bool must_succeed = false;
  // Set when the case is bad by design (refused mode, bad file): a success
  // is then a soak failure.
  bool must_fail = false;
  uint8_t mode = 0x48;
  psx_image initial;   // memory before the run
  psx_image complete;  // memory once the whole job has gone through
  psx_image target;    // non-zero where the job may write RAM or scratchpad
  std::string input;   // the upload file, ROM image or EXE, as written
  std::string input_name;
  std::string output_name;      // dumps
  std::string expected_output;  // dump content, or cartver's stdout
  bool precreated = false;      // the output file existed with this content
  std::string precreated_content;
  uint32_t address = 0, size = 0;  // upload, dumpram
  uint32_t pc = 0, text = 0;       // runexe
};

// Draws the case for this seed and writes its input files into dir.
soak_case make_case(uint64_t seed, const std::string &dir, const soak_paths &paths,
                    const soak_choice &choice);

enum class outcome_kind { success, failure, interrupted };

struct verdict {
  outcome_kind outcome = outcome_kind::failure;
  bool ok = true;
  std::string problem;                 // why it is a soak failure
  bool started_after_failure = false;  // runexe: failed, yet the PSX runs the program
  std::string note;                    // something worth counting that is not a failure
  // A failed run left bytes in its own range that are neither the old nor
  // the new ones (a frame that went on out of step with the cartridge).
  bool stray_bytes_in_range = false;
};

verdict check_case(const soak_case &c, const process_outcome &p);

// The command line as a shell would take it, to run the case by hand.
std::string shell_line(const soak_case &c);
