// SPDX-License-Identifier: GPL-2.0-or-later
// What the cartlink command's jobs share: how loud to be, the result they
// build for --json, and the named outcome each job ends with.
#pragma once

#include <cstdint>
#include <string>

#include "json_writer.h"

// How a job of the cartlink command ended. Every value but done is a
// failure whose message the job has printed.
enum class job_result : int16_t {
  done = 0,
  link_failed,      // the cartridge did not answer, or a frame broke off
  wrong_mode,       // the wrong program runs on the PSX side
  file_failed,      // a file could not be read or written
  bad_input,        // the file given is not what the command takes
  checksum_errors,  // a block disagreed on every try
  rom_command_failed,  // 'B' or 'U' refused or reported a failure
  verify_failed,    // the ROM read back differs from the image
};

// The result's name in JSON: "done", "link_failed", ...
const char *job_result_name(job_result result);

struct job_context {
  bool quiet = false;  // no messages but the problems
  bool json = false;   // the result goes to stdout as one JSON object
  int port = 1;
  json_object result;       // the fields of the --json object
  json_array failed_tries;  // {"address", "tries"} for each block tried again

  // A message about the job's progress on stderr, unless quiet. printf format.
  void say(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // A problem, always on stderr (unless a signal stopped the job: then the
  // interruption is reported in its place).
  void problem(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // The tries of the block at address that disagreed before one got through
  // (or before the job gave up).
  void note_failed_tries(uint32_t address, int tries);
};

// "0x80010000": how addresses appear in messages and JSON.
std::string hex_address(uint32_t value);
