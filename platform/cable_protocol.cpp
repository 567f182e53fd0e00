// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_protocol.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

// Builds Unix socket addresses from paths and sends whole buffers over a socket, returning false
// on failure.
bool cable_socket_address(const std::string &path, sockaddr_un *address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() > CABLE_PATH_MAX) return false;
  // Copies no terminator; any bytes after the path stay zero from the reset above.
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

bool cable_send_all(int fd, const uint8_t *data, size_t size, const volatile std::sig_atomic_t *stop) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The stop flag is checked only after an interrupted or would-block send; with null,
      // retrying continues.
      if (stop != nullptr && *stop) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
