// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a program as a child process and collects what it shows a user: its
// stdout and stderr, separately, and its exit status. A child that runs past
// its time limit is killed, with its process group, so no test can hang.
//
// Beyond that, as a test needs: stdout or stderr on a pseudo-terminal (as a
// user at a terminal sees them) or in a file, a signal sent once a condition
// holds (Ctrl-C at a chosen point), and a watch that ends a child that has
// gone quiet (SIGTERM, then SIGKILL).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class stream_to { pipe, terminal, file };

struct process_options {
  std::vector<std::string> argv;                 // argv[0] is the program's path
  std::map<std::string, std::string> env;        // set in the child's environment
  std::vector<std::string> unset_env;            // removed from it
  std::string cwd;                               // empty: the test's own
  std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes
  // Under ToolE2E::run: a shell command that runs the tool as "$0" "$@",
  // for redirections that apply to the tool alone ('exec "$0" "$@" 2>&-');
  // ignored by run_process.
  std::string tool_shell;
  int time_limit_seconds = 120;
  // Descriptors closed in the child just before it starts, as a shell's N>&-.
  std::vector<int> closed_fds;

  // Where stdout and stderr go. Both on a terminal share one; a file is
  // named by out_file or err_file, and its bytes are not collected.
  stream_to out = stream_to::pipe;
  stream_to err = stream_to::pipe;
  std::string out_file, err_file;
  // The terminal's width in columns (0: it tells none, as a serial console
  // may), and the width it takes just before the signal goes out (0: none):
  // a window resized, when the signal is SIGWINCH. COLUMNS and LINES are not
  // passed on unless env sets them.
  unsigned short terminal_columns = 80;
  unsigned short terminal_columns_at_signal = 0;

  // Asked every 10 ms while the child runs; once it holds, signal goes to
  // the child (not its group), once.
  std::function<bool(pid_t)> signal_when;  // asked with the child's pid
  int signal = 0;

  // Asked every 10 ms with the seconds run so far; a non-empty answer (the
  // reason) ends the child: SIGTERM to it, SIGKILL to its group when it has
  // not ended stop_grace_seconds later.
  std::function<std::string(double)> stop_when;
  int stop_grace_seconds = 10;
};

struct process_result {
  int status = -1;    // exit status, or 128 + signal number; -1 when it never ran
  int killed_by = 0;  // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool signal_sent = false;          // signal_when held and the signal went out
  double seconds_after_signal = -1;  // from the signal to the child's end
  std::string stopped_because;       // stop_when's answer, when it ended the child
  double seconds = 0;                // from the start to the end of the child
  std::string out;
  std::string err;
  std::string terminal;  // everything written to the terminal, raw
};

process_result run_process(const process_options &options);

// Why no pseudo-terminal can be opened here ("openpty: No such device" in a
// chroot without devpts on /dev/pts), or "" when one can: a child asked to
// write to a terminal would never run. Tested once, on the first call.
const std::string &terminal_unavailable();
