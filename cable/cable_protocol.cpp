// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

bool cable_socket_address(const std::string &path, sockaddr_un *address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() > CABLE_PATH_MAX) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

bool cable_send_all(int fd, const uint8_t *data, size_t size,
                    const volatile std::sig_atomic_t *stop) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    // A signal (the one that asks for a stop, say) cutting a send short is
    // no reason to drop what the peer is waiting for: the writes that leave
    // the port idle come right after a stop. Only a peer that has taken
    // nothing for a whole send timeout lets a stop end the sending.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stop != nullptr && *stop) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// About 20 microseconds of polling on this machine: long enough for an
// answer from an end that is running, short enough that an end sharing its
// CPU with a busy task still counts as a sleeper when it is woken (with 200
// polls, runs under two busy loops now and then fell to a few hundred round
// trips a second).
constexpr unsigned SPIN_POLLS = 50;

// Out of line, so that the look at the answer that every wait takes needs
// no stack for the CPU set.
[[gnu::cold, gnu::noinline]] unsigned polls_for_affinity() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return SPIN_POLLS;
  return CPU_COUNT(&cpus) > 1 ? SPIN_POLLS : 0;
}

}  // namespace

unsigned cable_spin_polls() {
  static const unsigned polls = polls_for_affinity();
  return polls;
}

namespace {

// Polls while the other end runs on another CPU: some 150 microseconds
// here, more than a 256-byte block frame's batch takes either end.
constexpr unsigned APART_POLLS = 400;
// Waits between two looks at where the other end runs.
constexpr unsigned LOOK_EVERY = 16;

}  // namespace

int cable_last_cpu_of(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The name in parentheses may hold anything; the fields after it are
  // numbers, the processor the 37th of them (field 39 of the line).
  const char *at = std::strrchr(text, ')');
  if (!at) return -1;
  int field = 2;
  for (++at; *at && field < 39; ++at)
    if (*at == ' ') ++field;
  return field == 39 ? std::atoi(at) : -1;
}

unsigned cable_spin_policy::polls(int fd) {
  if (cable_spin_polls() == 0) return 0;
  if (waits_++ % LOOK_EVERY != 0) return polls_;
  if (peer_pid_ < 0) {
    ucred who{};
    socklen_t size = sizeof who;
    peer_pid_ = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 ? who.pid : 0;
  }
  const int theirs = peer_pid_ > 0 ? cable_last_cpu_of(peer_pid_) : -1;
  const int mine = ::sched_getcpu();
  polls_ = theirs < 0 || mine < 0 ? cable_spin_polls() : theirs == mine ? 0 : APART_POLLS;
  return polls_;
}
