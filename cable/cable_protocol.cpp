// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_protocol.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/socket.h>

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

unsigned polls_for_affinity() {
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
