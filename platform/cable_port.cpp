// The virtual cable, tool side. See cable_port.h for the messages.
#include "cable_port.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long a status read polls the socket without blocking before it sleeps
// in recv. The peer answers at once, so a short spin catches the answer
// without a scheduler wake-up on either side; a peer that takes longer costs
// only this much CPU. Each failed poll yields the CPU, so that on a busy
// machine the peer can run here instead of waiting behind the spin.
constexpr std::chrono::microseconds ANSWER_SPIN{50};

class cable_port final : public port_backend {
public:
  explicit cable_port(int fd) : fd_(fd) {}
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
      tag = 'D';
    else if (offset == PORT_CONTROL)
      tag = 'C';
    else
      return;
    // Always leave room for the 'S' that will go out with these writes.
    if (pending_ + 3 > out_.size() && !send_pending()) return;
    out_[pending_++] = tag;
    out_[pending_++] = value;
  }

  uint8_t read_status() override {
    if (fd_ < 0) return CABLE_UNPLUGGED_STATUS;
    out_[pending_++] = 'S';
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

  // Sends everything buffered in as few sends as the socket allows.
  bool send_pending() {
    size_t sent = 0;
    while (sent < pending_) {
      ssize_t n = ::send(fd_, out_.data() + sent, pending_ - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        unplug();
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    pending_ = 0;
    return true;
  }

  // Takes the one byte that answers the 'S' just sent. More than one byte
  // means the peer spoke out of turn: its answers can no longer be matched
  // to reads, so the cable counts as broken.
  bool receive_answer(uint8_t *status) {
    uint8_t in[2];
    ssize_t n = -1;
    bool waiting = true;  // no answer and no end of the cable yet
    const auto spin_end = std::chrono::steady_clock::now() + ANSWER_SPIN;
    do {
      n = ::recv(fd_, in, sizeof in, MSG_DONTWAIT);
      waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
      if (waiting) sched_yield();
    } while (waiting && std::chrono::steady_clock::now() < spin_end);
    // A signal interrupting the wait is not the end of the cable: the peer
    // answers every 'S', so wait on; the program sees its stop flag at its
    // next check.
    while (waiting) {
      n = ::recv(fd_, in, sizeof in, 0);
      waiting = n < 0 && errno == EINTR;
    }
    if (n != 1) {
      unplug();
      return false;
    }
    *status = in[0];
    return true;
  }

  int fd_;
  std::array<uint8_t, 256> out_{};
  size_t pending_ = 0;
};

}  // namespace

std::unique_ptr<port_backend> cable_port_adopt(int fd) { return std::make_unique<cable_port>(fd); }

std::unique_ptr<port_backend> cable_port_connect(const std::string &path, std::string *error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) {
    *error = "no socket path given";
    return nullptr;
  }
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path is too long (" + std::to_string(path.size()) + " bytes, at most " +
             std::to_string(sizeof address.sun_path - 1) + ")";
    return nullptr;
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  } while (rc < 0 && errno == EINTR);
  // A connect interrupted and then retried may find the connection made.
  if (rc < 0 && errno != EISCONN) {
    *error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return cable_port_adopt(fd);
}
