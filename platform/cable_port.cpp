// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, tool side. See cable_port.h for the messages.
#include "cable_port.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_protocol.h"
#include "port_stop.h"

namespace {

// How long a blocked connect, send or recv sleeps before it looks at the
// stop flag again. A signal usually ends the call at once (EINTR); this
// bounds the case where the signal came just before the call began.
constexpr suseconds_t STOP_CHECK_US = 100 * 1000;

// Makes every blocking call on fd return after STOP_CHECK_US at the latest,
// so that a silent peer, a full listen queue or a full socket buffer cannot
// keep a stop request waiting.
void bound_blocking_calls(int fd) {
  timeval limit{0, STOP_CHECK_US};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // connect waits on this one
}

bool would_block(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

class cable_port final : public port_backend {
public:
  explicit cable_port(int fd) : fd_(fd) { bound_blocking_calls(fd_); }
  cable_port(const cable_port &) = delete;
  cable_port &operator=(const cable_port &) = delete;

  ~cable_port() override {
    flush();
    unplug();
  }

  void write_register(unsigned offset, uint8_t value) override {
    if (fd_ < 0) return;
    uint8_t tag;
    if (offset == PORT_DATA)
      tag = CABLE_TAG_DATA;
    else if (offset == PORT_CONTROL)
      tag = CABLE_TAG_CONTROL;
    else
      return;
    // Always leave room for the 'S' that will go out with these writes.
    if (pending_ + 3 > out_.size() && !send_pending()) return;
    out_[pending_++] = tag;
    out_[pending_++] = value;
  }

  uint8_t read_status() override {
    if (fd_ < 0) return CABLE_UNPLUGGED_STATUS;
    out_[pending_++] = CABLE_TAG_STATUS;
    uint8_t status;
    if (!send_pending() || !receive_answer(&status)) return CABLE_UNPLUGGED_STATUS;
    return status;
  }

  bool unplugged() const override { return fd_ < 0; }

  void flush() override {
    if (fd_ >= 0 && pending_ > 0) send_pending();
  }

private:
  void unplug() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_ = 0;
  }

  // Sends everything buffered in as few sends as the socket allows. A peer
  // that does not read holds the sending up only until a stop is asked for.
  bool send_pending() {
    if (!cable_send_all(fd_, out_.data(), pending_, port_stop_flag())) {
      unplug();
      return false;
    }
    pending_ = 0;
    return true;
  }

  // Takes the one byte that answers the 'S' just sent, after the answers
  // still owed to reads that a stop ended early. More than that means the
  // peer spoke out of turn: its answers can no longer be matched to reads,
  // so the cable counts as broken. A stop ends the wait: the read shows the
  // unplugged status, and its answer, should it come, is dropped later, so
  // the writes that leave the port idle still reach the peer.
  bool receive_answer(uint8_t *status) {
    unsigned spins = cable_spin_polls();
    for (;;) {
      uint8_t in[8];
      const size_t room = owed_ + 2 < sizeof in ? owed_ + 2 : sizeof in;
      // A few polls without blocking (cable_spin_polls), then a blocking
      // recv, which SO_RCVTIMEO ends now and then to look at the stop flag.
      ssize_t n = ::recv(fd_, in, room, spins > 0 ? MSG_DONTWAIT : 0);
      if (n < 0 && would_block(errno)) {
        if (port_stop_requested()) {
          ++owed_;
          return false;
        }
        if (spins > 0) --spins;
        continue;
      }
      if (n <= 0) break;
      const size_t got = static_cast<size_t>(n);
      if (got <= owed_) {
        owed_ -= got;
        continue;
      }
      if (got > owed_ + 1) break;
      *status = in[owed_];
      owed_ = 0;
      return true;
    }
    unplug();
    return false;
  }

  int fd_;
  std::array<uint8_t, 256> out_{};
  size_t pending_ = 0;
  size_t owed_ = 0;  // answers to come for reads a stop ended before them
};

}  // namespace

std::unique_ptr<port_backend> cable_port_adopt(int fd) { return std::make_unique<cable_port>(fd); }

std::unique_ptr<port_backend> cable_port_connect(const std::string &path, std::string *error) {
  sockaddr_un address;
  if (!cable_socket_address(path, &address)) {
    if (path.empty())
      *error = "no socket path given";
    else
      *error = "socket path is too long (" + std::to_string(path.size()) + " bytes, at most " +
               std::to_string(CABLE_PATH_MAX) + ")";
    return nullptr;
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  bound_blocking_calls(fd);
  // A listener whose queue is full keeps connect waiting until it accepts;
  // each wait ends after STOP_CHECK_US, or at once on a signal, and a stop
  // request ends the connecting.
  int rc;
  for (;;) {
    if (port_stop_requested()) {
      *error = std::strerror(EINTR);
      ::close(fd);
      return nullptr;
    }
    rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (rc == 0 || !would_block(errno)) break;
  }
  // A connect interrupted and then retried may find the connection made.
  if (rc < 0 && errno != EISCONN) {
    *error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return cable_port_adopt(fd);
}
