// SPDX-License-Identifier: GPL-2.0-or-later
#include "signal_inbox.h"

#include <cerrno>
#include <cstring>

#include <sys/signalfd.h>
#include <unistd.h>

// fd_ stays -1 until open() succeeds, so an inbox that was never opened closes nothing.
signal_inbox::~signal_inbox() {
  if (fd_ >= 0) ::close(fd_);
}

bool signal_inbox::open(std::initializer_list<int> signals, std::string &error) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  // A signalfd only receives signals that are blocked, so blocking comes first. The previous mask
  // is kept in before_.
  if (sigprocmask(SIG_BLOCK, &set, &before_) != 0) {
    error = std::string("cannot block signals: ") + std::strerror(errno);
    return false;
  }
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    error = std::string("cannot watch signals: ") + std::strerror(errno);
    // Without a descriptor nobody would collect the blocked signals, so the old mask comes back.
    sigprocmask(SIG_SETMASK, &before_, nullptr);
    return false;
  }
  return true;
}

std::vector<int> signal_inbox::take() {
  std::vector<int> arrived;
  signalfd_siginfo info[8];
  for (;;) {
    // Up to eight records come per read, so it repeats until the queue is drained.
    const ssize_t n = ::read(fd_, info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return arrived;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof info[0]; ++i)
      arrived.push_back(static_cast<int>(info[i].ssi_signo));
  }
}
