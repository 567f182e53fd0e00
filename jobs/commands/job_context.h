// SPDX-License-Identifier: GPL-2.0-or-later
// What the cartlink command's jobs share: how loud to be, the result they
// build for --json; each job ends with a job_result (job_result.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job_result.h"
#include "json_writer.h"

struct job_context {
  bool quiet = false;    // no messages but the problems
  bool json = false;     // the result goes to stdout as one JSON object
  bool verbose = false;  // -v: a job's details, beside the link's log of each command
  int port = 1;
  // The port as messages name it: what LPTn turned into ("unix:/tmp/c.sock",
  // "/dev/parport0"), or why there is none (port_description).
  std::string port_text;
  bool stdout_failure_said = false;  // a job that writes its data to stdout said it failed
  json_object result;                // the fields of the --json object
  json_array failed_tries;           // {"address", "tries"} for each block tried again
  int retried_blocks = 0;            // blocks that needed more than one try, so far
  mutable std::string problems;      // every problem told, for the JSON result's message
  // Lines for the very end of the run, after "Interrupted." when a signal
  // stopped the job, printed even when quiet: what the job leaves behind
  // and what to do about it.
  std::string ending;
  // For a job that cartlink serve runs: given the ROM as it was, read
  // before a flash changes it, so that the server keeps a copy of its own.
  std::function<void(const std::vector<uint8_t> &)> keep_rom_before_flash;
  // gdb --stdio: the session's descriptor in place of stdin and stdout
  // (cartlink serve's stream to its client), and what its server allows.
  int gdb_stream = -1;
  bool gdb_may_write = true, gdb_may_start = true;
  // rom flash: what the ROM holds at the end ("unchanged", "unknown",
  // "flashed", "verified"), as the result's rom_state.
  std::string rom_state;
  // A job done that ends the run with a status of its own (the program's
  // exit code, cartlink console) rather than 0.
  std::optional<int> exit_status;
  // Set: the job must not touch the port, and fails with this problem
  // (file_failed) where it would wake the cartridge: the object of --json
  // then still has every field of the job.
  std::string refusal;

  // A message about the job's progress on stderr, unless quiet. printf format.
  void say(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // A message on stderr even when quiet, for what the user must not miss
  // (where a backup went). printf format.
  void tell(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // A problem, always on stderr (unless a signal stopped the job: then the
  // interruption is reported in its place), and added to problems.
  void problem(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // A failure of the link: the text (no full stop), then the port and the
  // next step: "TEXT on LPT1 (DEVICE). Run cartlink doctor for a check of
  // the port." As problem(), printf format.
  void link_problem(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // A problem already formatted: on stderr and into problems.
  void tell_problem(const std::string &text) const;
  // The tries of the block at address that disagreed before one got through
  // (or before the job gave up).
  void note_failed_tries(uint32_t address, int tries);
};

// What LPTn is for messages: its device once open, else "switched off:
// CARTLINK_LPT1 is empty", "VALUE, which did not open" or "no system port".
std::string port_description(int n);

// "0x80010000": how addresses appear in messages and JSON.
std::string hex_address(uint32_t value);

// "1 byte", "512 bytes": a count of bytes in a message.
std::string byte_count(uint64_t count);
