// SPDX-License-Identifier: GPL-2.0-or-later
// The peer's side of a guarded batch (port_batch.h): the operations made one
// by one on the cable_peer, with time counted in status reads as for the
// byte protocol's messages, until the first read that is not as the tool
// expected, and the answer that tells the tool what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cable_peer.h"
#include "cable_protocol.h"
#include "port_batch.h"

// Makes the batch's operations on peer and appends its answer (cable
// protocol: stop, writes made, runs of status values) to answer. False, with
// *error set, when ops is not a well-formed batch; nothing is made then.
bool cable_run_batch(cable_peer &peer, const uint8_t *ops, size_t size,
                     std::vector<uint8_t> &answer, std::string *error);

// The same on a peer of a known type, whose calls the compiler can make
// directly: the batch costs a few calls per operation, and a peer that wraps
// another (cartsim's, under the CPU's lock) can hand its batches straight to
// the one it wraps.
template <class Peer> bool cable_run_batch_on(Peer &peer, const uint8_t *ops, size_t size,
                                              std::vector<uint8_t> &answer, std::string *error);

// Whether ops holds an operation of the batches of several frames (or
// anything not well formed: the run then says what).
bool cable_batch_has_frame_ops(const uint8_t *ops, size_t size);

namespace cable_batch_detail {

// The length of each operation by its tag, 0 for an unknown tag: a look-up,
// as every operation's length is taken twice (the check, then the run).
struct op_lengths {
  uint8_t of[256] = {};
  constexpr op_lengths() {
    of[BATCH_READ] = of[BATCH_READ_LOW] = 1;
    of[BATCH_READ_SUM_HIGH] = of[BATCH_READ_SUM_LOW] = 1;
    of[BATCH_READ_CHECK_HIGH] = of[BATCH_READ_CHECK_LOW] = 1;
    of[BATCH_WRITE_DATA] = of[BATCH_WRITE_CONTROL] = of[BATCH_READ_NIBBLE] = 2;
    of[BATCH_WAIT_HIGH] = of[BATCH_WAIT_LOW] = 3;
  }
};
inline constexpr op_lengths OP_LENGTHS;

inline size_t op_length(uint8_t tag) { return OP_LENGTHS.of[tag]; }

bool well_formed(const uint8_t *ops, size_t size, std::string *error);

// The operations only batches of several frames carry.
inline bool frames_only(uint8_t tag) {
  return tag == BATCH_READ_SUM_HIGH || tag == BATCH_READ_SUM_LOW || tag == BATCH_READ_CHECK_HIGH ||
         tag == BATCH_READ_CHECK_LOW;
}

// The status values read, as runs of equal values, written straight into
// the answer after its count of runs: most runs are one read long, so a run
// costs a compare and, when the value changes, five bytes stored.
class read_runs {
public:
  // Room at first for a run per read of a batch of size operation bytes
  // whose waits end on their first read; more when they do not.
  read_runs(std::vector<uint8_t> &answer, size_t size) : answer_(answer), count_at_(answer.size()) {
    grow(count_at_ + 4 + (size / 2 + 16) * CABLE_BATCH_RUN_SIZE);
    used_ = count_at_ + 4;
  }
  void add(uint8_t value) {
    ++reads_;
    if (runs_ > 0 && value == value_) {
      ++length_;
      return;
    }
    close_run();
    value_ = value;
    length_ = 1;
    ++runs_;
  }
  uint32_t reads() const { return reads_; }

  // The runs' count and the last run put in; the answer ends after them.
  void finish() {
    close_run();
    cable_put32(answer_.data() + count_at_, runs_);
    answer_.resize(used_);
  }

private:
  void grow(size_t size) {
    if (answer_.size() < size) answer_.resize(size);
  }
  void close_run() {
    if (length_ == 0) return;
    if (used_ + CABLE_BATCH_RUN_SIZE > answer_.size()) grow(answer_.size() * 2);
    uint8_t *at = answer_.data() + used_;
    at[0] = value_;
    cable_put32(at + 1, length_);
    used_ += CABLE_BATCH_RUN_SIZE;
    length_ = 0;
  }

  std::vector<uint8_t> &answer_;
  const size_t count_at_;  // where the count of runs goes
  size_t used_ = 0;        // the answer's bytes so far
  uint32_t runs_ = 0;
  uint32_t reads_ = 0;
  uint8_t value_ = 0;    // the value of the run being counted
  uint32_t length_ = 0;  // its reads so far; 0 once it is put in
};

inline bool line_high(uint8_t status) { return (status & BATCH_STATUS_LINE) != 0; }

}  // namespace cable_batch_detail

template <class Peer> bool cable_run_batch_on(Peer &peer, const uint8_t *ops, size_t size,
                                              std::vector<uint8_t> &answer, std::string *error) {
  using namespace cable_batch_detail;
  if (!well_formed(ops, size, error)) return false;
  // The head (stop, writes made) goes in once the batch is made.
  const size_t head_at = answer.size();
  answer.resize(head_at + 5);
  read_runs reads(answer, size);
  uint32_t writes = 0;
  uint8_t sum = 0;  // the data bytes of the frame under way, for its checksum
  batch_stop stop = BATCH_DONE;
  // One status read, unless the batch has made its most; a peer that hangs
  // up ends the batch after the read, as the byte protocol's server closes
  // the connection after the message.
  auto read = [&](uint8_t *status) {
    if (reads.reads() >= BATCH_READS_MAX) {
      stop = BATCH_READ_LIMIT;
      return false;
    }
    *status = peer.on_status_read();
    reads.add(*status);
    return true;
  };

  for (size_t at = 0; at < size && stop == BATCH_DONE;) {
    const uint8_t tag = ops[at];
    uint8_t status = 0;
    switch (tag) {
      case BATCH_WRITE_DATA:
        peer.on_data(ops[at + 1]);
        ++writes;
        break;
      case BATCH_WRITE_CONTROL:
        peer.on_control(ops[at + 1]);
        ++writes;
        break;
      case BATCH_READ:
        read(&status);
        break;
      case BATCH_READ_LOW:
        if (read(&status) && line_high(status)) stop = BATCH_UNEXPECTED;
        break;
      case BATCH_READ_NIBBLE:
        if (read(&status) && batch_reply_nibble(status) != ops[at + 1]) stop = BATCH_UNEXPECTED;
        break;
      case BATCH_READ_SUM_HIGH:
        if (read(&status)) sum = static_cast<uint8_t>(sum + (batch_reply_nibble(status) << 4));
        break;
      case BATCH_READ_SUM_LOW:
        if (read(&status)) sum = static_cast<uint8_t>(sum + batch_reply_nibble(status));
        break;
      case BATCH_READ_CHECK_HIGH:
        if (read(&status) && batch_reply_nibble(status) != sum >> 4) stop = BATCH_UNEXPECTED;
        break;
      case BATCH_READ_CHECK_LOW:
        if (read(&status) && batch_reply_nibble(status) != (sum & 0x0F)) stop = BATCH_UNEXPECTED;
        sum = 0;
        break;
      case BATCH_WAIT_HIGH:
      case BATCH_WAIT_LOW: {
        const bool want = tag == BATCH_WAIT_HIGH;
        const unsigned budget = ops[at + 1] | static_cast<unsigned>(ops[at + 2]) << 8;
        bool hit = false;
        for (unsigned n = 0; (budget == 0 || n < budget) && !hit; ++n) {
          if (!read(&status)) break;
          hit = line_high(status) == want;
          if (!hit && peer.wants_hangup()) break;
        }
        if (!hit && stop == BATCH_DONE) stop = BATCH_OUT_OF_TIME;
        break;
      }
    }
    if (peer.wants_hangup()) stop = BATCH_HUNG_UP;
    at += op_length(tag);
  }

  reads.finish();
  answer[head_at] = static_cast<uint8_t>(stop);
  cable_put32(answer.data() + head_at + 1, writes);
  return true;
}
