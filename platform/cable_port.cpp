// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, tool side. See cable_port.h for the messages.
#include "cable_port.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_protocol.h"
#include "claim_deadline.h"
#include "port_stop.h"

namespace {

// How long a status read polls the socket without blocking before it sleeps
// in recv. The peer answers at once, so a short spin catches the answer
// without a scheduler wake-up on either side; a peer that takes longer costs
// only this much CPU. Each failed poll yields the CPU, so that on a busy
// machine the peer can run here instead of waiting behind the spin.
constexpr std::chrono::microseconds ANSWER_SPIN{50};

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

// Bytes sent on fd that the peer has not read yet.
int unread_by_peer(int fd) {
  int bytes = 0;
  return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

class cable_port final : public port_backend {
public:
  cable_port(int fd, std::string in_use_line) : fd_(fd), in_use_line_(std::move(in_use_line)) {
    bound_blocking_calls(fd_);
  }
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
    if (!served_ && first_asked_ == std::chrono::steady_clock::time_point{})
      first_asked_ = std::chrono::steady_clock::now();
    const auto spin_end = std::chrono::steady_clock::now() + ANSWER_SPIN;
    bool spinning = true;
    for (;;) {
      uint8_t in[8];
      const size_t room = owed_ + 2 < sizeof in ? owed_ + 2 : sizeof in;
      ssize_t n = ::recv(fd_, in, room, spinning ? MSG_DONTWAIT : 0);
      if (n < 0 && would_block(errno)) {
        if (port_stop_requested()) {
          ++owed_;
          return false;
        }
        if (!served_ && still_queued()) break;
        if (spinning) {
          sched_yield();
          spinning = std::chrono::steady_clock::now() < spin_end;
        }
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
      served_ = true;
      return true;
    }
    unplug();
    return false;
  }

  // A server that serves another tool leaves this connection in its
  // queue, unread: after as long as a real port waits for a claim, the port
  // is in use, said once, and the cable is unplugged.
  bool still_queued() {
    if (std::chrono::steady_clock::now() - first_asked_ < PORT_CLAIM_WAIT ||
        unread_by_peer(fd_) == 0)
      return false;
    if (!in_use_line_.empty()) std::fprintf(stderr, "%s\n", in_use_line_.c_str());
    return true;
  }

  int fd_;
  const std::string in_use_line_;
  bool served_ = false;  // the peer has answered a read: it serves this connection
  std::chrono::steady_clock::time_point first_asked_{};  // the first read's question went out
  std::array<uint8_t, 256> out_{};
  size_t pending_ = 0;
  size_t owed_ = 0;  // answers to come for reads a stop ended before them
};

}  // namespace

std::unique_ptr<port_backend> cable_port_adopt(int fd, std::string in_use_line) {
  return std::make_unique<cable_port>(fd, std::move(in_use_line));
}

std::unique_ptr<port_backend> cable_port_connect(const std::string &path, std::string *error,
                                                 std::string in_use_line) {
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
  return cable_port_adopt(fd, std::move(in_use_line));
}
