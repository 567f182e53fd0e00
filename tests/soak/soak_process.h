// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one command line in a directory (through the shared process runner),
// with stdout and stderr in files, and watches it: a run that goes quiet in a stalled cartridge's
// wait, or that outlives its time limit, is ended with SIGTERM (then SIGKILL).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct process_outcome {
  bool started = false;
  int exit_status = -1;      // when it exited
  int signal = 0;            // when a signal ended it
  bool interrupted = false;  // we sent SIGTERM because it would not end
  std::string why_interrupted;
  double seconds = 0;
};

struct process_watch {
  // Asked every poll while the process runs; a non-empty answer ends it
  // (the answer is the reason).
  std::function<std::string(double seconds)> should_stop;
  double time_limit = 600;
};

process_outcome run_process(const std::vector<std::string> &argv, const std::string &dir,
                            const std::string &stdout_file, const std::string &stderr_file,
                            const process_watch &watch);

// The whole content of a file; false when it cannot be read.
bool read_file(const std::string &path, std::string &content);
bool write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
