// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, peer side. See cable_server.h.
#include "cable_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_batch.h"
#include "cable_protocol.h"
#include "port_batch.h"

namespace {

// How long a wait sleeps before it looks at the stop flag again. A signal
// usually ends the wait at once (poll fails with EINTR); this bounds the
// case where it arrives just before the wait begins.
constexpr int STOP_CHECK_MS = 100;

// The stop conditions of one served connection (or one wait for it). Once
// wake() has asked to stop, it stays stopped.
class stop_check {
public:
  explicit stop_check(const cable_stop &stop) : stop_(stop) {}
  bool stopped() const { return latched_ || (stop_.flag && *stop_.flag); }
  int fd() const { return stop_.fd; }
  // The stop descriptor is readable.
  void woken() {
    if (stop_.wake && stop_.wake()) latched_ = true;
  }
  // stopped(), and every so often a look at the stop descriptor without
  // waiting: a busy connection may go on for long without a blocking wait,
  // and a signal must not wait for the transfer's end.
  bool stopped_looking() {
    if (stop_.fd >= 0 && ++calls_ % LOOK_EVERY == 0) {
      pollfd p{stop_.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) woken();
    }
    return stopped();
  }

private:
  static constexpr unsigned LOOK_EVERY = 64;

  const cable_stop &stop_;
  bool latched_ = false;
  unsigned calls_ = 0;
};

bool stopped(stop_check &stop) { return stop.stopped(); }

std::string errno_text() { return std::strerror(errno); }

// True when a server accepts connections at address. Probes without
// blocking: a server whose queue is full also counts as live.
bool server_answers(const sockaddr_un &address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return live;
}

// Waits until fd is readable. Returns 1 when readable, 0 when stopped, -1 on
// a poll failure (errno set).
int wait_readable(int fd, stop_check &stop) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  const nfds_t count = stop.fd() >= 0 ? 2 : 1;
  for (;;) {
    if (stopped(stop)) return 0;
    int rc = ::poll(p, count, STOP_CHECK_MS);
    if (rc < 0 && errno != EINTR) return -1;
    if (rc > 0 && count == 2 && p[1].revents != 0) {
      stop.woken();
      if (stopped(stop)) return 0;
    }
    if (rc > 0 && p[0].revents != 0) return 1;
  }
}

// Reads what the tool has sent, at least one byte. Returns the count, 0 at
// the end of the connection, -1 on a socket error (errno set), -2 when
// stopped.
ssize_t read_messages(int fd, uint8_t *buffer, size_t size, stop_check &stop, unsigned polls) {
  if (stop.stopped_looking()) return -2;
  // A few polls without blocking, then poll(2).
  for (unsigned spins = polls; spins > 0; --spins) {
    if (stopped(stop)) return -2;
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
  for (;;) {
    int ready = wait_readable(fd, stop);
    if (ready == 0) return -2;
    if (ready < 0) return -1;
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

// What a batch of a connection without batches of frames says about the
// first operation of theirs it holds.
std::string first_frame_op(const uint8_t *ops, size_t size) {
  size_t at = 0;
  while (at < size && !cable_batch_detail::frames_only(ops[at]))
    at += cable_batch_detail::op_length(ops[at]);
  char text[80];
  std::snprintf(text, sizeof text, "unknown batch operation 0x%02X from the tool",
                static_cast<unsigned>(at < size ? ops[at] : 0));
  return text;
}

bool tool_went_away(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN;
}

// Rounds of reading that a stopped connection still gives to messages the
// tool has already sent; bounded in case the tool keeps on sending.
constexpr int DRAIN_ROUNDS = 64;

// One accepted connection: reads the tool's messages, hands them to the
// peer, and sends the answers of each batch before waiting for more. Closes
// the socket when serving ends, whichever way.
class connection {
public:
  connection(int fd, cable_peer &peer) : fd_(fd), peer_(peer) {}
  ~connection() { ::close(fd_); }
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  int serve(stop_check &stop, std::string *error) {
    while (!peer_.wants_hangup()) {
      // With batches the tool's next batch comes once it has followed the
      // last one's answer: polled for as long as a batch takes, while the
      // tool runs on another CPU.
      const unsigned polls = batches_ ? spin_.polls(fd_) : cable_spin_polls();
      ssize_t n = read_messages(fd_, in_ + carried_, sizeof in_ - carried_, stop, polls);
      if (n == -2) return drain(error);
      if (n == 0) return CABLE_CONNECTION_ENDED;
      if (n < 0) {
        if (tool_went_away(errno)) return CABLE_CONNECTION_ENDED;
        *error = "reading from the tool failed: " + errno_text();
        return CABLE_CONNECTION_BROKEN;
      }
      if (int result = handle_run(static_cast<size_t>(n), error); result != GO_ON) return result;
    }
    return CABLE_CONNECTION_ENDED;
  }

private:
  static constexpr int GO_ON = 100;

  // Stopped: what the tool sent before it was stopped (typically its last
  // writes before it ended) still reaches the peer; then the connection
  // closes.
  int drain(std::string *error) {
    for (int round = 0; round < DRAIN_ROUNDS && !peer_.wants_hangup(); ++round) {
      ssize_t n = ::recv(fd_, in_ + carried_, sizeof in_ - carried_, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      int result = handle_run(static_cast<size_t>(n), error);
      if (result == CABLE_CONNECTION_BROKEN) return result;
      if (result != GO_ON) break;
    }
    return CABLE_STOPPED;
  }

  // handle(), the peer told of the run of messages around it.
  int handle_run(size_t n, std::string *error) {
    peer_.messages_begin();
    const int result = handle(n, error);
    peer_.messages_end();
    return result;
  }

  // Handles n newly received bytes after any carried ones. Returns GO_ON, or
  // how the connection ends.
  int handle(size_t n, std::string *error) {
    const size_t end = carried_ + n;
    size_t at = 0;
    answers_ = 0;
    int result = GO_ON;
    while (at < end && result == GO_ON) {
      if (batch_need_ > 0 && batch_.empty() && end - at >= batch_need_) {
        // The whole batch is here: made from where it arrived.
        const size_t size = batch_need_;
        result = run_batch(in_ + at, size, error);
        at += size;
        continue;
      }
      if (batch_need_ > 0) {  // the operations of a batch still coming in
        const size_t take = std::min(end - at, batch_need_ - batch_.size());
        batch_.insert(batch_.end(), in_ + at, in_ + at + take);
        at += take;
        if (batch_.size() == batch_need_) result = run_batch(batch_.data(), batch_.size(), error);
        continue;
      }
      const uint8_t tag = in_[at];
      const size_t length = message_length(tag);
      if (length == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "unknown message byte 0x%02X from the tool",
                      static_cast<unsigned>(tag));
        *error = text;
        result = CABLE_CONNECTION_BROKEN;
        break;
      }
      if (at + length > end) break;  // the rest comes with the next read
      const uint8_t value = length > 1 ? in_[at + 1] : 0;
      if (probe_step_ >= 0 && taken_by_probe(tag, value)) {
        at += length;
        continue;
      }
      if (tag == CABLE_TAG_STATUS) {
        out_[answers_++] = peer_.on_status_read();
      } else if (tag == CABLE_TAG_DATA) {
        peer_.on_data(value);
      } else if (tag == CABLE_TAG_CONTROL) {
        peer_.on_control(value);
      } else {  // a batch: its size, then its operations
        batch_need_ = value | static_cast<size_t>(in_[at + 2]) << 8;
        batch_.clear();
        if (batch_need_ == 0 || batch_need_ > (frames_ ? BATCH_FRAMES_OPS_MAX : BATCH_OPS_MAX)) {
          *error = "a batch of " + std::to_string(batch_need_) + " bytes from the tool";
          result = CABLE_CONNECTION_BROKEN;
          break;
        }
      }
      at += length;
      if (peer_.wants_hangup()) result = CABLE_CONNECTION_ENDED;
      if (answers_ == sizeof out_ || result != GO_ON) send_answers();
    }
    if (answers_ > 0) send_answers();
    carried_ = end - at;
    std::memmove(in_, in_ + at, carried_);
    return result;
  }

  // The bytes of a message with this tag, or 0 for none; 'B' only once the
  // tool has asked for batches.
  size_t message_length(uint8_t tag) const {
    if (tag == CABLE_TAG_STATUS) return 1;
    if (tag == CABLE_TAG_DATA || tag == CABLE_TAG_CONTROL) return 2;
    if (tag == CABLE_TAG_BATCH && batches_) return 3;
    return 0;
  }

  // The probe for batches of several frames, as a peer that runs them
  // takes it: the connection's first batch, exactly CABLE_FRAMES_PROBE.
  bool asks_for_frames(const uint8_t *ops, size_t size) const {
    return peer_.runs_frame_batches() && size == sizeof CABLE_FRAMES_PROBE &&
           std::memcmp(ops, CABLE_FRAMES_PROBE, size) == 0;
  }

  void send_answers() {
    answer_tool(out_, answers_);
    answers_ = 0;
  }

  // A tool that has gone away takes no answers, but the messages it sent
  // before it left (the writes that leave the port idle, typically, after a
  // stop) still reach the peer: reading goes on to the end of the
  // connection.
  void answer_tool(const uint8_t *answers, size_t size) {
    if (tool_listens_ && size > 0 && !cable_send_all(fd_, answers, size, nullptr))
      tool_listens_ = false;
  }

  // The probe for batches at the start of a connection: 'C' 0xB4, 'C' 0x4B,
  // 'S', 'S'. Its messages are held back from the peer; as soon as one
  // differs, those held go to the peer and the byte protocol goes on.
  bool taken_by_probe(uint8_t tag, uint8_t value) {
    const int step = probe_step_;
    bool expected = false;
    if (step < 2)
      expected = tag == CABLE_TAG_CONTROL && value == CABLE_PROBE_CONTROL[step];
    else
      expected = tag == CABLE_TAG_STATUS;
    if (!expected || !peer_.runs_batches()) {
      for (int i = 0; i < step && i < 2; ++i) peer_.on_control(CABLE_PROBE_CONTROL[i]);
      probe_step_ = -1;
      return false;
    }
    if (step >= 2) out_[answers_++] = CABLE_PROBE_ANSWER[step - 2];
    probe_step_ = step == 3 ? -1 : step + 1;
    batches_ = step == 3;
    return true;
  }

  // A whole batch has come in: the answers owed so far, then the batch's.
  int run_batch(const uint8_t *ops, size_t size, std::string *error) {
    batch_need_ = 0;
    answer_.clear();
    const bool first = first_batch_;
    first_batch_ = false;
    bool made = true;
    if (first && asks_for_frames(ops, size)) {
      frames_ = true;
      answer_.assign(CABLE_BATCH_ANSWER_HEAD, 0);
      answer_[0] = BATCH_FRAMES_YES;
    } else if (!frames_ && cable_batch_has_frame_ops(ops, size)) {
      // As any operation this connection does not know.
      made = false;
      if (cable_batch_detail::well_formed(ops, size, error)) *error = first_frame_op(ops, size);
    } else {
      made = peer_.run_batch(ops, size, answer_, error);
    }
    batch_.clear();
    if (!made) return CABLE_CONNECTION_BROKEN;
    if (answers_ > 0) send_answers();
    answer_tool(answer_.data(), answer_.size());
    return peer_.wants_hangup() ? CABLE_CONNECTION_ENDED : GO_ON;
  }

  int fd_;
  cable_peer &peer_;
  // Room for the largest batch and the writes before it, so that a batch
  // comes in with one read.
  uint8_t in_[BATCH_FRAMES_OPS_MAX + 4096];
  uint8_t out_[4096];
  size_t answers_ = 0;
  size_t carried_ = 0;  // the first bytes of a message whose rest has not arrived yet
  int probe_step_ = 0;  // where the probe for batches is, -1 once it is over
  bool batches_ = false;
  bool first_batch_ = true;  // no batch yet: the next may ask for batches of frames
  bool frames_ = false;      // batches of several frames asked for and offered
  cable_spin_policy spin_;
  bool tool_listens_ = true;  // false once an answer could not be sent
  size_t batch_need_ = 0;     // the size of the batch coming in, 0 when none is
  std::vector<uint8_t> batch_;
  std::vector<uint8_t> answer_;
};

// The lock beside the socket, PATH.lock, held while a server looks at the
// path and binds it: two servers started together on one stale socket take
// turns, and the second finds the first one live instead of replacing its
// socket. The holder removes the file before it lets go; one that took the
// lock on a file removed meanwhile tries again on the new one.
class setup_lock {
public:
  ~setup_lock() { release(); }

  // False with *error set when another server keeps the lock too long.
  bool take(const std::string &socket_path, std::string *error) {
    path_ = socket_path + ".lock";
    const auto give_up = std::chrono::steady_clock::now() + LOCK_WAIT;
    for (;;) {
      // A folder that takes no lock file takes no socket either: binding
      // then says why.
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) return true;
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        struct stat held, named;
        if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
          return true;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = "cannot lock " + path_ + ": " + errno_text();
        release_fd();
        return false;
      }
      release_fd();
      if (std::chrono::steady_clock::now() >= give_up) {
        *error = "socket " + socket_path + " is being set up by another server, which holds " +
                 path_ + " (remove it if no cartsim is starting)";
        return false;
      }
      ::usleep(LOCK_RETRY_US);
    }
  }

  void release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    release_fd();
  }

private:
  // A server holds the lock for the few system calls of its set-up only.
  static constexpr std::chrono::seconds LOCK_WAIT{2};
  static constexpr useconds_t LOCK_RETRY_US = 2000;

  void release_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
};

// True when path is free for a new socket: nothing there, or a socket no
// server answers on (left by one that died). Anything else is kept.
bool path_can_take_socket(const std::string &path, const sockaddr_un &address, std::string *error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot look at " + path + ": " + errno_text();
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket; not replacing it";
    return false;
  }
  if (server_answers(address)) {
    *error = "socket " + path + " is in use by a running server";
    return false;
  }
  return true;
}

}  // namespace

bool cable_listener::listen(const std::string &path, std::string *error) {
  close();
  sockaddr_un address;
  if (!cable_socket_address(path, &address)) {
    if (path.empty())
      *error = "no socket path given";
    else
      *error = "socket path " + path + " is too long (" + std::to_string(path.size()) +
               " bytes, at most " + std::to_string(CABLE_PATH_MAX) + ")";
    return false;
  }
  setup_lock lock;
  if (!lock.take(path, error)) return false;

  // The socket is bound under a name of its own and renamed to path once it
  // listens, so that a program that waits for path to appear finds a server
  // there rather than a socket that refuses it. A path too long for the
  // extra letters is bound where it is.
  const std::string staging = path + ".new";
  sockaddr_un staging_address;
  const bool staged = cable_socket_address(staging, &staging_address);
  if (staged && !path_can_take_socket(path, address, error)) return false;
  const std::string &bind_path = staged ? staging : path;
  const sockaddr_un &bind_address = staged ? staging_address : address;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = "cannot create a socket: " + errno_text();
    return false;
  }
  const auto *name = reinterpret_cast<const sockaddr *>(&bind_address);
  bool bound = false;
  // A few rounds: the stale file may vanish or reappear between the steps.
  for (int attempt = 0; attempt < 3 && !bound; ++attempt) {
    if (::bind(fd, name, sizeof bind_address) == 0) {
      bound = true;
      break;
    }
    if (errno != EADDRINUSE) {
      *error = "cannot bind socket " + path + ": " + errno_text();
      ::close(fd);
      return false;
    }
    if (!path_can_take_socket(bind_path, bind_address, error)) {
      ::close(fd);
      return false;
    }
    if (::unlink(bind_path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove stale socket " + bind_path + ": " + errno_text();
      ::close(fd);
      return false;
    }
  }
  if (!bound) {
    *error = "cannot bind socket " + path + ": it keeps reappearing";
    ::close(fd);
    return false;
  }
  struct stat st;
  if (::listen(fd, 8) != 0 || (staged && ::rename(staging.c_str(), path.c_str()) != 0) ||
      ::stat(path.c_str(), &st) != 0) {
    *error = "cannot listen on socket " + path + ": " + errno_text();
    ::close(fd);
    ::unlink(bind_path.c_str());
    return false;
  }
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

void cable_listener::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
  path_.clear();
}

int cable_serve_one(int listen_fd, cable_peer &peer, const volatile std::sig_atomic_t *stop,
                    std::string *error) {
  return cable_serve_one(listen_fd, peer, cable_stop{stop, -1, {}}, error);
}

int cable_serve_one(int listen_fd, cable_peer &peer, const cable_stop &stop_when,
                    std::string *error) {
  stop_check stop(stop_when);
  int fd;
  for (;;) {
    int ready = wait_readable(listen_fd, stop);
    if (ready == 0) return CABLE_STOPPED;
    if (ready < 0) {
      *error = "waiting for a connection failed: " + errno_text();
      return CABLE_ACCEPT_FAILED;
    }
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) break;
    // Connections that were given up before being taken, and interruptions.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
        errno == EPROTO)
      continue;
    *error = "accepting a connection failed: " + errno_text();
    return CABLE_ACCEPT_FAILED;
  }
  connection served(fd, peer);
  peer.on_connect();
  int result = served.serve(stop, error);
  peer.on_disconnect();
  return result;
}

int cable_serve(int listen_fd, cable_peer &peer, const volatile std::sig_atomic_t *stop,
                const std::function<void(const std::string &)> &report, std::string *error) {
  return cable_serve(listen_fd, peer, cable_stop{stop, -1, {}}, report, error);
}

int cable_serve(int listen_fd, cable_peer &peer, const cable_stop &stop,
                const std::function<void(const std::string &)> &report, std::string *error) {
  for (;;) {
    std::string problem;
    int result = cable_serve_one(listen_fd, peer, stop, &problem);
    if (result == CABLE_STOPPED) return result;
    if (result == CABLE_ACCEPT_FAILED) {
      *error = problem;
      return result;
    }
    if (result == CABLE_CONNECTION_BROKEN && report) report(problem);
  }
}
