// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, tool side. See cable_port.h for the messages.
#include "cable_port.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_protocol.h"
#include "claim_deadline.h"
#include "port_batch.h"
#include "port_stop.h"

namespace {

// How long a stop request waits for the answer to a batch the peer is
// still making.
constexpr std::chrono::milliseconds STOPPED_BATCH_GRACE{50};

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

// How long the peer may send nothing while this end waits for its next
// message (an answer to 'S', or the next bytes of a batch's answer) before
// the peer counts as gone and the cable as unplugged. A peer answers at
// once, a batch within milliseconds (BATCH_READS_MAX); the waits without a
// budget of 'B' and 'U' are status reads the peer answers one by one. So
// only a peer that stopped (SIGSTOP, a debugger, a hang) reaches this, never
// a slow machine. CARTLINK_CABLE_TIMEOUT=SECONDS sets it (tests use it to
// make a stopped peer quick to show).
constexpr std::chrono::milliseconds PEER_SILENCE_LIMIT{15000};

std::chrono::milliseconds peer_silence_limit() {
  const char *text = std::getenv("CARTLINK_CABLE_TIMEOUT");
  char *end = nullptr;
  const double seconds = text && *text ? std::strtod(text, &end) : 0.0;
  if (!end || *end != '\0' || !(seconds > 0.0) || seconds > 86400.0) return PEER_SILENCE_LIMIT;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

// The wait for one message of the peer, begun again by every byte that
// comes in. The clock starts only once a wait has blocked (after the
// polls), so that an answer that comes at once costs nothing here.
class silence_clock {
public:
  void restart() { since_ = {}; }
  bool run_out() {
    const auto now = std::chrono::steady_clock::now();
    if (since_ == std::chrono::steady_clock::time_point{}) {
      since_ = now;
      limit_ = peer_silence_limit();
    }
    return now - since_ > limit_;
  }

private:
  std::chrono::steady_clock::time_point since_{};
  std::chrono::milliseconds limit_{};
};

// Bytes sent on fd that the peer has not read yet.
int unread_by_peer(int fd) {
  int bytes = 0;
  return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// Room for a batch's answer at its first receive: a block frame's answer
// is some 5.5 KiB, a batch of several frames' up to some 90 KiB.
constexpr size_t FIRST_ANSWER_ROOM = 16384;
constexpr size_t FIRST_FRAMES_ANSWER_ROOM = 131072;

class cable_port final : public port_backend {
public:
  cable_port(int fd, std::string in_use_line, bool ask_batches)
      : fd_(fd), in_use_line_(std::move(in_use_line)) {
    bound_blocking_calls(fd_);
    if (ask_batches && probe_batches()) probe_frames();
  }
  cable_port(const cable_port &) = delete;
  cable_port &operator=(const cable_port &) = delete;

  ~cable_port() override {
    flush();
    unplug();
  }

  void write_register(unsigned offset, uint8_t value) override {
    if (answers_.replay.take_write()) return;  // made by the far end in the batch being answered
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
    if (const int status = answers_.replay.take_read(); status >= 0)
      return static_cast<uint8_t>(status);
    return read_live_status();
  }

  bool unplugged() const override { return fd_ < 0; }
  const char *problem() const override {
    return in_use_ && !in_use_line_.empty() ? in_use_line_.c_str() : nullptr;
  }

  void flush() override {
    if (fd_ >= 0 && pending_ > 0) send_pending();
  }

  bool offers_batches() const override { return batches_ && fd_ >= 0; }

  bool run_batch(const uint8_t *ops, size_t size) override {
    end_batch();
    if (!offers_batches() || size == 0 || size > (frames_ ? BATCH_FRAMES_OPS_MAX : BATCH_OPS_MAX))
      return false;
    if (!send_batch(ops, size)) return false;
    // The answer in as few receives as it comes: its head with as many of
    // its runs as have arrived (most often all of them), then the rest. The
    // peer says nothing after it until it is spoken to again.
    const size_t room = frames_ ? FIRST_FRAMES_ANSWER_ROOM : FIRST_ANSWER_ROOM;
    if (answer_.size() < room) answer_.resize(room);
    const size_t got = receive(answer_.data(), CABLE_BATCH_ANSWER_HEAD, answer_.size());
    if (got == 0) return false;
    const uint8_t *head = answer_.data();
    const uint8_t stop = head[0];
    const uint32_t runs = cable_get32(head + 5);
    const size_t size_of_answer =
        CABLE_BATCH_ANSWER_HEAD + static_cast<size_t>(runs) * CABLE_BATCH_RUN_SIZE;
    if (stop > BATCH_HUNG_UP || runs > BATCH_READS_MAX + 1 || got > size_of_answer) {
      unplug();  // not an answer this end can follow
      return false;
    }
    if (answer_.size() < size_of_answer) answer_.resize(size_of_answer);
    if (got < size_of_answer &&
        receive(answer_.data() + got, size_of_answer - got, size_of_answer - got) == 0)
      return false;
    const uint8_t *first_run = answer_.data() + CABLE_BATCH_ANSWER_HEAD;
    uint64_t reads = 0;
    for (uint32_t i = 0; i < runs; ++i)
      reads += cable_get32(first_run + i * CABLE_BATCH_RUN_SIZE + 1);
    if (reads > BATCH_READS_MAX + 1) {
      unplug();
      return false;
    }
    // The reads are answered from the runs as they stand in answer_.
    answers_.take(answer_.data());
    return true;
  }

  batch_replay *replay() override { return &answers_.replay; }

  void end_batch() override { answers_.clear(); }

  int frames_per_batch() const override {
    return offers_batches() && frames_ ? BATCH_FRAMES_MAX : 1;
  }

  bool batch_left(bool *cut_short) const override { return answers_.left(cut_short); }

  void park_batch(bool parked) override { answers_.park(parked); }

private:
  // Asks the peer whether it runs batches (cable_protocol.h). A peer of the
  // byte protocol alone sees two control writes and a status read, and gets
  // the control register back at 0x00.
  bool probe_batches() {
    write_register(PORT_CONTROL, CABLE_PROBE_CONTROL[0]);
    write_register(PORT_CONTROL, CABLE_PROBE_CONTROL[1]);
    if (read_status() == CABLE_PROBE_ANSWER[0] && read_status() == CABLE_PROBE_ANSWER[1]) {
      batches_ = true;
      return true;
    }
    write_register(PORT_CONTROL, 0x00);
    return false;
  }

  // Asks a peer that runs batches whether it runs batches of several frames
  // (cable_protocol.h): its first batch. A peer without them makes the two
  // control writes and answers as for any batch.
  void probe_frames() {
    if (!send_batch(CABLE_FRAMES_PROBE, sizeof CABLE_FRAMES_PROBE)) return;
    uint8_t head[CABLE_BATCH_ANSWER_HEAD];
    if (receive(head, sizeof head, sizeof head) == 0) return;
    const uint32_t writes = cable_get32(head + 1);
    const uint32_t runs = cable_get32(head + 5);
    if (head[0] == BATCH_FRAMES_YES && writes == 0 && runs == 0)
      frames_ = true;
    else if (head[0] > BATCH_HUNG_UP || runs != 0)
      unplug();  // not an answer to these two writes
  }

  // Sends a batch of size operation bytes, after the writes buffered.
  bool send_batch(const uint8_t *ops, size_t size) {
    message_.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(pending_));
    message_.push_back(CABLE_TAG_BATCH);
    message_.push_back(static_cast<uint8_t>(size & 0xFF));
    message_.push_back(static_cast<uint8_t>(size >> 8));
    message_.insert(message_.end(), ops, ops + size);
    pending_ = 0;
    if (!cable_send_all(fd_, message_.data(), message_.size(), port_stop_flag())) {
      unplug();
      return false;
    }
    return true;
  }

  // Receives at least least and at most room bytes of a batch's answer into
  // into, after the answers still owed to reads a stop ended early; returns
  // the count, or 0 once the cable is unplugged. A stop request gives a peer
  // that is still making the batch (bounded by BATCH_READS_MAX) a short
  // while more; past it, or when the connection ends, the cable is unplugged.
  size_t receive(uint8_t *into, size_t least, size_t room) {
    unsigned spins = spin_.polls(fd_);
    size_t got = 0;
    bool stop_seen = false;
    std::chrono::steady_clock::time_point give_up{};
    silence_clock silence;
    while (got < least) {
      uint8_t skip[64];
      const bool skipping = owed_ > 0;
      uint8_t *at = skipping ? skip : into + got;
      const size_t space = skipping ? (owed_ < sizeof skip ? owed_ : sizeof skip) : room - got;
      ssize_t n = ::recv(fd_, at, space, spins > 0 || stop_seen ? MSG_DONTWAIT : 0);
      if (n < 0 && would_block(errno)) {
        if (spins > 0)
          --spins;
        else if (silence.run_out())
          break;
        if (port_stop_requested()) {
          const auto now = std::chrono::steady_clock::now();
          if (!stop_seen) give_up = now + STOPPED_BATCH_GRACE;
          stop_seen = true;
          if (now > give_up) break;
          pollfd ready{fd_, POLLIN, 0};
          ::poll(&ready, 1, 5);
        }
        continue;
      }
      if (n <= 0) break;
      silence.restart();
      if (skipping)
        owed_ -= static_cast<size_t>(n);
      else
        got += static_cast<size_t>(n);
    }
    if (got >= least) return got;
    end_batch();
    unplug();
    return 0;
  }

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

  // A status read the far end answers now. Out of line, so that a read
  // answered from a batch needs no stack frame of its own.
  [[gnu::noinline]] uint8_t read_live_status() {
    answers_.replay.writes = 0;
    if (fd_ < 0) return CABLE_UNPLUGGED_STATUS;
    out_[pending_++] = CABLE_TAG_STATUS;
    uint8_t status;
    if (!send_pending() || !receive_answer(&status)) return CABLE_UNPLUGGED_STATUS;
    return status;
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
    unsigned spins = cable_spin_polls();
    silence_clock silence;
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
        if (!served_ && still_queued()) break;
        if (spins > 0)
          --spins;
        else if (silence.run_out())
          break;
        continue;
      }
      if (n <= 0) break;
      silence.restart();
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
    in_use_ = true;
    return true;
  }

  int fd_;
  const std::string in_use_line_;
  bool in_use_ = false;  // the peer serves another tool: said, and the cable unplugged
  bool served_ = false;  // the peer has answered a read: it serves this connection
  std::chrono::steady_clock::time_point first_asked_{};  // the first read's question went out
  std::array<uint8_t, 256> out_{};
  size_t pending_ = 0;
  size_t owed_ = 0;  // answers to come for reads a stop ended before them
  bool batches_ = false;
  bool frames_ = false;           // the peer runs batches of several frames
  cable_spin_policy spin_;        // how long to poll for a batch's answer
  std::vector<uint8_t> message_;  // a batch going out
  std::vector<uint8_t> answer_;   // its answer coming in
  batch_answers answers_;         // the last batch's answers, its runs in answer_
};

}  // namespace

std::unique_ptr<port_backend> cable_port_adopt(int fd, std::string in_use_line, bool ask_batches) {
  return std::make_unique<cable_port>(fd, std::move(in_use_line), ask_batches);
}

bool cable_batches_asked() {
  const char *value = std::getenv(CABLE_BATCHES_VARIABLE);
  return !value || std::strcmp(value, "0") != 0;
}

std::unique_ptr<port_backend> cable_port_connect(const std::string &path, std::string *error,
                                                 std::string in_use_line, bool ask_batches) {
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
  // request ends the connecting, as does a listener that takes nothing for
  // as long as a silent peer is given (stopped, or hung).
  int rc;
  silence_clock silence;
  for (;;) {
    if (port_stop_requested() || silence.run_out()) {
      *error = std::strerror(port_stop_requested() ? EINTR : ETIMEDOUT);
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
  return cable_port_adopt(fd, std::move(in_use_line), ask_batches);
}
