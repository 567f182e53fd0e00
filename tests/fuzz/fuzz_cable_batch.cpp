// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: a guarded batch as a peer takes it from a tool (untrusted:
// any program may connect to cartsim serve's socket), made on a cartridge
// that shows arbitrary status values.
//
// Input layout:
//   byte 0        bit 0: the connection has batches of several frames
//   bytes 1-2     the size of the operations, little-endian (cut to what
//                 follows)
//   the ops
//   the rest      the status values the cartridge shows, one a read, then
//                 0x80 for ever
//
// Checked: an operation this connection does not know is refused before
// anything is made; a batch that is not well formed is refused with a reason
// and nothing made; the answer of one that is made is well formed (its
// runs, their counts and the reads they add up to, within the read limit)
// and says what a plain reading of the operations says: the same writes, the
// same status values, and the same stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cable_batch.h"
#include "port_batch.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct stream_cartridge : cable_peer {
  stream_cartridge(const uint8_t *begin, const uint8_t *end) : next(begin), end(end) {}
  void on_data(uint8_t) override { ++writes; }
  void on_control(uint8_t) override { ++writes; }
  uint8_t on_status_read() override {
    const uint8_t status = next < end ? *next++ : 0x80;
    shown.push_back(status);
    return status;
  }
  const uint8_t *next;
  const uint8_t *end;
  uint32_t writes = 0;
  std::vector<uint8_t> shown;
};

// The operations read plainly, on the values the cartridge showed: the
// stop they come to and the writes made before it.
struct reading {
  uint8_t stop = BATCH_DONE;
  uint32_t writes = 0;
  size_t reads = 0;
};

reading read_plainly(const uint8_t *ops, size_t size, const std::vector<uint8_t> &shown) {
  reading r;
  uint8_t sum = 0;
  auto next = [&](uint8_t *status) {
    if (r.reads >= BATCH_READS_MAX) {
      r.stop = BATCH_READ_LIMIT;
      return false;
    }
    *status = r.reads < shown.size() ? shown[r.reads] : 0x80;
    ++r.reads;
    return true;
  };
  for (size_t at = 0; at < size && r.stop == BATCH_DONE;) {
    const uint8_t tag = ops[at];
    uint8_t status = 0;
    switch (tag) {
      case 'D':
      case 'C':
        ++r.writes;
        break;
      case 'R':
        next(&status);
        break;
      case 'L':
        if (next(&status) && (status & 0x08)) r.stop = BATCH_UNEXPECTED;
        break;
      case 'N':
        if (next(&status) && batch_reply_nibble(status) != ops[at + 1]) r.stop = BATCH_UNEXPECTED;
        break;
      case 'H':
        if (next(&status)) sum = static_cast<uint8_t>(sum + 16 * batch_reply_nibble(status));
        break;
      case 'h':
        if (next(&status)) sum = static_cast<uint8_t>(sum + batch_reply_nibble(status));
        break;
      case 'K':
        if (next(&status) && batch_reply_nibble(status) != sum / 16) r.stop = BATCH_UNEXPECTED;
        break;
      case 'k':
        if (next(&status) && batch_reply_nibble(status) != sum % 16) r.stop = BATCH_UNEXPECTED;
        sum = 0;
        break;
      case 'W':
      case 'w': {
        const unsigned budget = ops[at + 1] + 256u * ops[at + 2];
        bool hit = false;
        for (unsigned n = 0; (budget == 0 || n < budget) && !hit; ++n) {
          if (!next(&status)) break;
          hit = ((status & 0x08) != 0) == (tag == 'W');
        }
        if (!hit && r.stop == BATCH_DONE) r.stop = BATCH_OUT_OF_TIME;
        break;
      }
    }
    at += cable_batch_detail::op_length(tag);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const bool frames = (data[0] & 1) != 0;
  size_t ops_size = data[1] | static_cast<size_t>(data[2]) << 8;
  if (ops_size > size - 3) ops_size = size - 3;
  const uint8_t *ops = data + 3;
  stream_cartridge cart(ops + ops_size, data + size);

  // What the server refuses before the batch is made.
  if (!frames && cable_batch_has_frame_ops(ops, ops_size)) {
    check(cart.writes == 0 && cart.shown.empty());
    return 0;
  }
  std::vector<uint8_t> answer = {0xEE};  // answers are appended after what is there
  std::string error;
  const bool made = cable_run_batch(cart, ops, ops_size, answer, &error);
  if (!made) {
    check(!error.empty() && answer.size() == 1 && cart.writes == 0 && cart.shown.empty());
    check(!cable_batch_detail::well_formed(ops, ops_size, &error));
    return 0;
  }
  check(cable_batch_detail::well_formed(ops, ops_size, &error));

  // The answer: stop, writes, runs, then each run's value and count.
  check(answer[0] == 0xEE && answer.size() >= 1 + CABLE_BATCH_ANSWER_HEAD);
  const uint8_t *head = answer.data() + 1;
  const uint32_t runs = cable_get32(head + 5);
  check(answer.size() == 1 + CABLE_BATCH_ANSWER_HEAD + size_t{runs} * CABLE_BATCH_RUN_SIZE);
  check(cable_get32(head + 1) == cart.writes);
  std::vector<uint8_t> replayed;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint8_t *run = head + CABLE_BATCH_ANSWER_HEAD + size_t{i} * CABLE_BATCH_RUN_SIZE;
    const uint32_t count = cable_get32(run + 1);
    check(count > 0 && count <= BATCH_READS_MAX);
    if (i > 0) check(run[0] != *(run - CABLE_BATCH_RUN_SIZE));
    replayed.insert(replayed.end(), count, run[0]);
  }
  check(replayed == cart.shown && replayed.size() <= BATCH_READS_MAX);

  const reading plain = read_plainly(ops, ops_size, cart.shown);
  check(head[0] == plain.stop && plain.writes == cart.writes && plain.reads == cart.shown.size());
  return 0;
}
