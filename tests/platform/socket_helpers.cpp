// SPDX-License-Identifier: GPL-2.0-or-later
#include "socket_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Gives socket tests waits with a bound: reads poll before each recv, so a silent peer leads to a
// short result or false. Making pairs, binding and sending throw with the errno text, while
// connect_to reports a failed socket or connect as -1 and otherwise hands the caller a descriptor
// to close. answer_frames_probe plays the peer, reading through read_bytes and replying through
// send_bytes.
void unique_fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void make_socket_pair(unique_fd *ours, unique_fd *theirs) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  *ours = unique_fd(fds[0]);
  *theirs = unique_fd(fds[1]);
}

std::string read_bytes(int fd, size_t want, int timeout_ms) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buffer[4096];
    // Never asks for more than is still wanted, so bytes past want stay queued for the next read.
    size_t room = want - got.size() < sizeof buffer ? want - got.size() : sizeof buffer;
    ssize_t n = ::recv(fd, buffer, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool reads_end_of_file(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

void send_bytes(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE and the throw below; SIGPIPE would end the whole
    // test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
}

static sockaddr_un address_of(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since a zero byte must remain after it.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

bool answer_frames_probe(int fd, bool yes) {
  using namespace std::string_literals;
  // The pieces stay separate literals because C is a hex digit: joined, \x00C would be read as one
  // escape.
  if (read_bytes(fd, 7) !=
      "B\x04\x00"s
      "C\xb5"s
      "C\x00"s)
    return false;
  // Both answers are 9 bytes long: 1 + 8 with yes, 1 + 4 + 4 without.
  send_bytes(fd, yes ? "F"s + std::string(8, '\0')
                     : "\x00"s
                       "\x02\x00\x00\x00"s +
                           std::string(4, '\0'));
  return true;
}

int connect_to(const std::string &path) {
  sockaddr_un address = address_of(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closing a bound socket does not unlink its file, so the path outlives fd when this returns.
void make_stale_socket(const std::string &path) {
  sockaddr_un address = address_of(path);
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
}

std::string hex(const std::string &bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", c);
    text += part;
  }
  return text;
}
