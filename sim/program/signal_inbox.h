// SPDX-License-Identifier: GPL-2.0-or-later
// Signals read from a descriptor (signalfd) instead of caught by handlers:
// the signals are blocked from open() on, and the serving loop watches fd()
// and takes what arrived when it is readable. Nothing runs in signal context.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <signal.h>

class signal_inbox {
public:
  signal_inbox() = default;
  ~signal_inbox();
  signal_inbox(const signal_inbox &) = delete;
  signal_inbox &operator=(const signal_inbox &) = delete;

  // Blocks the signals and opens the descriptor. The mask stays blocked
  // after the inbox is gone: a late signal must not end the process in the
  // middle of saving its state. False with a one-line reason on failure.
  bool open(std::initializer_list<int> signals, std::string &error);

  int fd() const { return fd_; }
  // The mask before open(): what a child process gets back before exec.
  const sigset_t &mask_before() const { return before_; }

  // The signals that have arrived since the last call, in order (none when
  // nothing is waiting; never blocks).
  std::vector<int> take();

private:
  int fd_ = -1;
  sigset_t before_{};
};
