// SPDX-License-Identifier: GPL-2.0-or-later
// `cartsim serve SOCKET ARGS...` in the background, for tests that connect
// tools or the link to it themselves: stdin and stdout on /dev/null, stderr
// in a file, its own process group. Every wait is bounded; a server still
// running at destruction is killed.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

class cartsim_server {
public:
  cartsim_server(const std::string &socket, const std::vector<std::string> &args,
                 const std::string &stderr_file);
  ~cartsim_server();
  cartsim_server(const cartsim_server &) = delete;
  cartsim_server &operator=(const cartsim_server &) = delete;

  // True once the server says it listens (at most 20 s; a probing connection
  // would show in its command log).
  bool ready();
  // Sends the signal, then waits for the exit (at most 10 s): the exit
  // status, 128 + the signal that ended it, or -1.
  int stop(int signal = SIGTERM);
  pid_t pid() const { return pid_; }

private:
  std::string socket_;
  std::string stderr_file_;
  pid_t pid_ = -1;
};
