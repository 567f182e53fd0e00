// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_batch.h"

#include <cstdio>

#include "cable_protocol.h"
#include "port_batch.h"

namespace {

// The length of the operation at ops[0], or 0 for an unknown tag.
size_t op_length(uint8_t tag) {
  switch (tag) {
    case BATCH_READ:
    case BATCH_READ_LOW:
      return 1;
    case BATCH_WRITE_DATA:
    case BATCH_WRITE_CONTROL:
    case BATCH_READ_NIBBLE:
      return 2;
    case BATCH_WAIT_HIGH:
    case BATCH_WAIT_LOW:
      return 3;
    default:
      return 0;
  }
}

bool well_formed(const uint8_t *ops, size_t size, std::string *error) {
  for (size_t at = 0; at < size;) {
    const size_t length = op_length(ops[at]);
    if (length == 0 || at + length > size) {
      char text[80];
      std::snprintf(text, sizeof text, "%s batch operation 0x%02X from the tool",
                    length == 0 ? "unknown" : "cut-off", static_cast<unsigned>(ops[at]));
      *error = text;
      return false;
    }
    at += length;
  }
  return true;
}

// The status values read, as runs of equal values.
class read_runs {
public:
  void add(uint8_t value) {
    ++reads_;
    if (!runs_.empty() && runs_.back().value == value) {
      ++runs_.back().count;
      return;
    }
    runs_.push_back({value, 1});
  }
  uint32_t reads() const { return reads_; }

  void append(std::vector<uint8_t> &answer) const {
    uint8_t number[4];
    cable_put32(number, static_cast<uint32_t>(runs_.size()));
    answer.insert(answer.end(), number, number + 4);
    for (const run &r : runs_) {
      answer.push_back(r.value);
      cable_put32(number, r.count);
      answer.insert(answer.end(), number, number + 4);
    }
  }

private:
  struct run {
    uint8_t value;
    uint32_t count;
  };
  std::vector<run> runs_;
  uint32_t reads_ = 0;
};

bool line_high(uint8_t status) { return (status & BATCH_STATUS_LINE) != 0; }

}  // namespace

bool cable_run_batch(cable_peer &peer, const uint8_t *ops, size_t size,
                     std::vector<uint8_t> &answer, std::string *error) {
  if (!well_formed(ops, size, error)) return false;
  read_runs reads;
  uint32_t writes = 0;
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

  answer.push_back(static_cast<uint8_t>(stop));
  uint8_t number[4];
  cable_put32(number, writes);
  answer.insert(answer.end(), number, number + 4);
  reads.append(answer);
  return true;
}
