// SPDX-License-Identifier: GPL-2.0-or-later
// The shared process runner (process_runner.h) as the parport tests call it:
// runs a program with arguments and environment, collecting its stdout,
// stderr and exit status; a program that runs too long is killed, so a test
// never hangs.
#pragma once

#include <string>
#include <vector>

struct program_result {
  int status = -1;  // exit status; 128 + signal when killed
  bool timed_out = false;
  std::string out;
  std::string err;
};

// env holds NAME=VALUE entries added to (or replacing those of) the test's
// own environment; an entry NAME without '=' removes NAME.
program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const std::string &cwd = "",
                           int timeout_seconds = 60);
