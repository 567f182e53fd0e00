// Runs a program as a child process and collects what it shows a user: its
// stdout and stderr, separately, and its exit status. A child that runs past
// its time limit is killed, with its process group, so no test can hang.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct process_options {
  std::vector<std::string> argv;            // argv[0] is the program's path
  std::map<std::string, std::string> env;   // set in the child's environment
  std::vector<std::string> unset_env;       // removed from it
  std::string cwd;                          // empty: the test's own
  std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes
  // Under ToolE2E::run: a shell command that runs the tool as "$0" "$@",
  // for redirections that apply to the tool alone ('exec "$0" "$@" 2>&-');
  // ignored by run_process.
  std::string tool_shell;
  int time_limit_seconds = 120;
};

struct process_result {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out;
  std::string err;
};

process_result run_process(const process_options &options);
