// SPDX-License-Identifier: GPL-2.0-or-later
// The byte protocol's round trip without its work: one byte each way
// between two processes over a Unix socket, each end waiting for the other
// exactly as the cable's ends do (cable_spin_polls() non-blocking polls, then
// a blocking recv), with no work at all between the messages. A status read
// in the byte protocol is one such round trip plus the work of the tool and
// of the emulated cartridge. Where the scheduler puts the two processes moves
// this figure as much as it moves the jobs, so scripts/cable_load_bench.sh
// measures it in each condition beside them.
//   socket_round_trip [ROUND_TRIPS]      (default 1000000)
// Prints the microseconds per round trip and the polls made before blocking.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cable_protocol.h"

namespace {

bool receive_one(int fd, char *byte) {
  for (unsigned spins = cable_spin_polls();;) {
    ssize_t n = ::recv(fd, byte, 1, spins > 0 ? MSG_DONTWAIT : 0);
    if (n == 1) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (spins > 0) --spins;
      continue;
    }
    return false;
  }
}

bool send_one(int fd, char byte) { return ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1; }

}  // namespace

int main(int argc, char **argv) {
  const long trips = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (trips <= 0) {
    std::fprintf(stderr, "usage: socket_round_trip [ROUND_TRIPS]\n");
    return 2;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    std::perror("socketpair");
    return 1;
  }
  const pid_t answerer = ::fork();
  if (answerer < 0) {
    std::perror("fork");
    return 1;
  }
  if (answerer == 0) {
    ::close(ends[0]);
    char byte;
    while (receive_one(ends[1], &byte) && send_one(ends[1], byte)) {
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  const auto start = std::chrono::steady_clock::now();
  char byte = 'S';
  for (long i = 0; i < trips; ++i) {
    if (!send_one(ends[0], byte) || !receive_one(ends[0], &byte)) {
      std::fprintf(stderr, "socket_round_trip: the other end went away\n");
      return 1;
    }
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  ::close(ends[0]);
  ::waitpid(answerer, nullptr, 0);
  std::printf("%.3f us per round trip (%ld round trips, %u polls before blocking)\n",
              took.count() / static_cast<double>(trips), trips, cable_spin_polls());
  return 0;
}
