// SPDX-License-Identifier: GPL-2.0-or-later
// Runs one tool against an emulated cartridge the way a user at a terminal
// would: stdout and stderr each on a pseudo-terminal or on a pipe, and a
// signal (Ctrl-C, SIGTERM) sent to the tool itself at a chosen point of the
// transfer, once the cartridge's command log shows a given line.
//
// Every wait has a time limit; a tool or cartridge that outlives it is
// killed, so no test can hang.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "background_cartsim.h"
#include "process_runner.h"
#include "scratch_dir.h"

// `cartsim serve` on a socket in a private directory, with its command log
// in a file there. Stopped (SIGTERM) when destroyed.
//
// In process, no server runs: the tool is the one relinked with the
// cartridge inside (cartsim_in_process.cpp), given the same options and log
// file through its environment, for runs that move the whole ROM.
enum class cartridge_at { cable, in_process };

class served_cartridge {
public:
  explicit served_cartridge(const std::vector<std::string> &options = {},
                            cartridge_at where = cartridge_at::cable);
  ~served_cartridge();
  served_cartridge(const served_cartridge &) = delete;
  served_cartridge &operator=(const served_cartridge &) = delete;

  bool ready() const { return in_process_ || ready_; }
  std::string port() const { return in_process_ ? "" : "unix:" + dir_.path("cable.sock"); }
  // The program to run for tool, and what its environment needs besides
  // CARTLINK_LPT1.
  std::string program(const std::string &tool) const;
  std::map<std::string, std::string> environment() const;
  std::vector<std::string> log() const;
  std::string log_path() const { return dir_.path("log"); }
  // Polls the log until a line begins with prefix; false after the limit.
  bool wait_for_line(const std::string &prefix, int seconds = 30) const;
  // The server's process (-1 in process), for a pause.
  pid_t server_pid() const { return server_ ? server_->pid() : -1; }

private:
  scratch_dir dir_;
  std::unique_ptr<cartsim_server> server_;
  bool ready_ = false;
  bool in_process_ = false;
  std::string in_process_options_;  // one option or value a line
};

struct session_options {
  std::vector<std::string> argv;  // argv[0]: the tool's path
  std::string cwd;
  std::string port;                        // CARTLINK_LPT1; the other entries are left empty
  std::map<std::string, std::string> env;  // more of the tool's environment
  stream_to out = stream_to::pipe;
  stream_to err = stream_to::pipe;
  unsigned short terminal_columns = 80;           // as in process_options
  unsigned short terminal_columns_at_signal = 0;  // as in process_options
  // With a signal: sent to the tool once a log line begins with signal_after.
  const served_cartridge *cartridge = nullptr;
  std::string signal_after;
  // Or sent once this holds, asked with the tool's pid.
  std::function<bool(pid_t)> signal_when;
  int signal = 0;
  // A cartridge that stops answering for a while (its server stopped with
  // SIGSTOP, then continued) once a log line begins with pause_after: the
  // tool waits in the middle of a block at no cost, and the progress line's
  // next drawing comes after its interval. With signal_in_pause the signal
  // goes out during that wait (signal_after is then not needed).
  std::string pause_after;
  double pause_seconds = 0.3;
  bool signal_in_pause = false;
  // With the cartridge's freeze fault: the signal goes out once the server
  // has stopped itself (and a log line begins with signal_after), and the
  // server is continued right after it, so that the signal always comes
  // while the tool waits inside the frozen block frame.
  bool signal_in_freeze = false;
  int time_limit_seconds = 120;
};

struct session_result {
  int status = -1;  // exit status, or 128 + the signal that ended it
  bool timed_out = false;
  bool signal_sent = false;
  bool paused = false;               // the cartridge was stopped for the pause
  double seconds_after_signal = -1;  // from the signal to the tool's end
  std::string out;                   // stdout when it was a pipe
  std::string err;                   // stderr when it was a pipe
  std::string terminal;              // everything written to the terminal, raw
};

session_result run_session(const session_options &options);

// The terminal's bytes taken apart: the progress lines drawn ("\r" text
// "\x1b[K"), and everything else in order. Any byte written while a
// progress line was on the screen, and a line left on it at the end, is a
// fault listed in `problems`.
struct terminal_reading {
  std::string text;                // the output without the progress lines
  std::vector<std::string> drawn;  // each text drawn, in order
  int clears = 0;                  // "\r\x1b[K" on its own
  std::vector<std::string> problems;
};

terminal_reading read_terminal(const std::string &bytes);
