// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the link library against a cartridge that answers with
// arbitrary status values at arbitrary times.
//
// Input layout:
//   byte 0          bits 1-3: number of operations - 1. Bits 4-5: both set,
//                   the cable is only unplugged when the status stream runs
//                   out (reads show 0x80, bounded waits run their budget out,
//                   unbounded waits give up); otherwise the link is also
//                   asked to stop then, so that every later wait fails at
//                   once. Stopping keeps most runs short: a wait that runs
//                   its budget out costs up to 16384 reads. Bit 6: the port
//                   runs guarded batches, its far end making them on the
//                   status stream (the cable's batch engine); bit 7 as well:
//                   batches of several block frames.
//   3 bytes per op  kind, a, b (see run_selected_operation)
//   the rest        the status stream: pairs (status, run), each status value
//                   shown for `run` reads (run_length below).
//
// Every run ends: the stream is finite, and once it is used up the backend
// reports the cable unplugged, so even the unbounded waits of 'B' and 'U'
// (and of budget 0) return.
//
// Checked for every operation: the result is one the operation can return;
// no buffer byte past the length given is written (guard bytes), and a write
// buffer is only read (exact-size allocation under AddressSanitizer); the
// data register only ever holds 0x00 or strobe plus nibble, and is back at
// 0x00 after every exchange that ends with one; the nibbles offered by the
// nibble, byte and word swaps are those of their value, high digit first;
// every value returned is the reply of the exchange it comes from (the
// nibbles read just before the strobe dropped), a block command returns 0
// exactly when the checksum byte is the sum of the block, and a connection
// ends with the reply 7; a bounded swap reads the status register no more
// often than its budgets allow; once a stop is asked for, no strobe goes up;
// with no port selected, nothing is read or written at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cable_batch.h"
#include "cartlink.h"
#include "port_batch.h"
#include "port_io.h"

namespace {

constexpr int LPT = 1;
constexpr uint16_t BASE = 0x378;
constexpr uint8_t UNPLUGGED_STATUS = 0x80;  // line low, nothing on the reply lines
constexpr uint8_t GUARD = 0xA5;
constexpr size_t GUARD_BYTES = 16;
// The stream counts as used up after this many reads, however long its runs
// say it lasts, so that no input takes long enough to pass for a hang.
constexpr size_t MAX_STREAM_READS = size_t{1} << 22;

// Reads a status value is shown for: 1..128 for run bytes below 0x80, and
// multiples of 256 up to 32768 above, so that the poll budgets (8192 and
// 16384 reads) can be met, missed or hit exactly.
size_t run_length(uint8_t run) {
  if (run < 0x80) return static_cast<size_t>(run) + 1;
  return static_cast<size_t>(run - 0x7F) * 256;
}

// Fails the run so that libFuzzer reports it (and shows the input).
void check(bool ok) {
  if (!ok) std::abort();
}

uint8_t reply_nibble(uint8_t status) { return static_cast<uint8_t>(((status ^ 0x80) >> 4) & 0x0F); }

class stream_port;

// The far end of a batch: the cartridge the status stream stands for.
struct stream_far_end : cable_peer {
  explicit stream_far_end(stream_port &port) : port(port) {}
  void on_data(uint8_t) override {}
  void on_control(uint8_t) override {}
  uint8_t on_status_read() override;
  stream_port &port;
};

class stream_port : public port_backend {
public:
  stream_port(const uint8_t *begin, const uint8_t *end, bool stop_when_done, int frames)
      : next_(begin), end_(end), stop_when_done_(stop_when_done), frames_(frames) {}

  // Batches, as the virtual cable runs them: the far end makes the
  // operations on the stream, and the accesses that follow are answered
  // from its answer; every access still reaches this backend, so that the
  // checks see the traffic the link makes.
  bool offers_batches() const override { return frames_ > 0; }
  int frames_per_batch() const override { return frames_ > 1 ? frames_ : 1; }
  bool run_batch(const uint8_t *ops, size_t size) override {
    end_batch();
    // The link queues only what the far end knows.
    for (size_t at = 0; at < size && cable_batch_detail::op_length(ops[at]) != 0;
         at += cable_batch_detail::op_length(ops[at]))
      check(frames_ > 1 || !cable_batch_detail::frames_only(ops[at]));
    check(size <= (frames_ > 1 ? BATCH_FRAMES_OPS_MAX : BATCH_OPS_MAX));
    stream_far_end far_end(*this);
    std::string error;
    answer_.clear();
    check(cable_run_batch(far_end, ops, size, answer_, &error));
    const uint32_t runs = cable_get32(answer_.data() + 5);
    check(answer_.size() == CABLE_BATCH_ANSWER_HEAD + runs * CABLE_BATCH_RUN_SIZE);
    check(answer_[0] <= BATCH_READ_LIMIT);
    answers_.take(answer_.data());
    ++batches;
    return true;
  }
  void end_batch() override { answers_.clear(); }
  bool batch_left(bool *cut_short) const override { return answers_.left(cut_short); }
  void park_batch(bool parked) override { answers_.park(parked); }

  // The far end's read of the status stream.
  uint8_t far_status() {
    if (left_ != 0) {
      --left_;
      return status_;
    }
    return start_run();
  }

  // A write the far end made already is the same access here.
  void write_register(unsigned offset, uint8_t value) override {
    answers_.replay.take_write();
    ++accesses;
    if (offset == PORT_CONTROL) {
      control_writes.push_back(value);
      return;
    }
    // The strobe dropping ends an exchange: its reply is the nibble of the
    // status read just before.
    if (value == 0x00 && (data & 0x10) != 0) replies.push_back(reply_nibble(last_status));
    // No strobe goes up once the stop has gone through. A stop asked for
    // inside a command's frame waits for the frame's end, so the frame
    // under way may still offer its nibbles until then.
    check(!(link_stop_requested() && (value & 0x10) != 0));
    data = value;
    data_writes.push_back(value);
  }

  uint8_t read_status() override {
    ++accesses;
    ++status_reads;
    if (const int status = answers_.replay.take_read(); status >= 0)
      return last_status = static_cast<uint8_t>(status);
    if (left_ != 0) {
      --left_;
      return last_status = status_;
    }
    return last_status = start_run();
  }

  bool unplugged() const override { return exhausted_; }

  // What one operation did.
  void start_operation() {
    data_writes.clear();
    control_writes.clear();
    replies.clear();
    status_reads = 0;
  }

  // The last `nibbles` replies as one number, high nibble first; -1 when
  // fewer exchanges ended.
  int32_t last_replies(size_t nibbles) const {
    if (replies.size() < nibbles) return -1;
    int32_t value = 0;
    for (size_t i = replies.size() - nibbles; i < replies.size(); ++i)
      value = value * 16 + replies[i];
    return value;
  }

  size_t accesses = 0;  // every register access since the port was made
  uint8_t data = 0;     // the data register as last written
  std::vector<uint8_t> data_writes;
  std::vector<uint8_t> control_writes;
  std::vector<uint8_t> replies;  // reply nibble of each exchange that ended
  size_t status_reads = 0;
  uint8_t last_status = UNPLUGGED_STATUS;
  size_t batches = 0;

private:
  // Takes the next (status, run) pair for this read and the run's others.
  uint8_t start_run() {
    if (end_ - next_ < 2 || stream_reads_ >= MAX_STREAM_READS) {
      if (!exhausted_ && stop_when_done_) {
        link_request_stop();
      }
      exhausted_ = true;
      return UNPLUGGED_STATUS;
    }
    status_ = next_[0];
    left_ = run_length(next_[1]) - 1;
    stream_reads_ += left_ + 1;
    next_ += 2;
    return status_;
  }

  const uint8_t *next_;
  const uint8_t *end_;
  bool stop_when_done_;
  bool exhausted_ = false;
  size_t stream_reads_ = 0;  // reads the runs taken so far last for
  uint8_t status_ = UNPLUGGED_STATUS;
  size_t left_ = 0;
  int frames_;
  std::vector<uint8_t> answer_;
  batch_answers answers_;
};

uint8_t stream_far_end::on_status_read() { return port.far_status(); }

bool between(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The nibbles offered (writes with the strobe up) are a prefix of `digits`.
bool offers_prefix_of(const std::vector<uint8_t> &writes, const std::vector<uint8_t> &digits) {
  size_t i = 0;
  for (uint8_t w : writes) {
    if ((w & 0x10) == 0) continue;
    if (i >= digits.size() || w != (0x10 | digits[i])) return false;
    ++i;
  }
  return true;
}

// The hexadecimal digits of the low `count` nibbles of value, high first.
std::vector<uint8_t> digits_of(uint32_t value, int count) {
  std::vector<uint8_t> digits;
  for (int i = count - 1; i >= 0; --i)
    digits.push_back(static_cast<uint8_t>((value >> (4 * i)) & 0x0F));
  return digits;
}

// Budget for the bare link operations: small ones so that timeouts come
// quickly, 0 (no limit), and the two real budgets.
uint16_t budget_from(uint8_t b) {
  switch (b & 0x07) {
    case 0:
      return 0;
    case 1:
      return LINK_TIMEOUT;
    case 2:
      return LINK_TIMEOUT_FIRST;
    default:
      return static_cast<uint16_t>(b >> 3);  // 0..31
  }
}

// Status reads one bounded nibble exchange may take (idle wait, reply wait,
// the read of the reply), or no bound for budget 0.
bool reads_within(size_t reads, uint16_t budget, size_t exchanges) {
  if (budget == 0) return true;
  return reads <= exchanges * (2 * static_cast<size_t>(budget) + 2);
}

// A block command that went through returns 0 exactly when the cartridge's
// checksum byte (the last exchange) is the sum of the block's bytes.
void check_block_result(const stream_port &port, int16_t result, const uint8_t *block,
                        int16_t length) {
  if (result < 0) return;
  unsigned sum = 0;
  for (int16_t i = 0; i < length; ++i) sum += block[i];
  check(result == ((sum & 0xFF) == static_cast<unsigned>(port.last_replies(2)) ? 0 : 1));
}

// The data register after an exchange: idle (0x00). An exchange that a stop
// ended before it wrote anything leaves the register as it was, which is
// only not idle after a bare link_put_nibble.
bool idle_after_exchange(const stream_port &port) {
  return port.data == 0x00 || (port.data_writes.empty() && link_stop_requested());
}

void check_buffer_guard(const std::vector<uint8_t> &buffer, size_t used) {
  for (size_t i = used; i < buffer.size(); ++i) check(buffer[i] == GUARD);
}

void run_selected_operation(stream_port &port, uint8_t kind, uint8_t a, uint8_t b) {
  // Once a stop is asked for, nothing new is offered.
  const bool stopped = link_stop_requested();
  switch (kind) {
    case 0:
    case 1: {
      int16_t r = kind == 0 ? cart_connect() : cart_connect_alt();
      check(between(r, -1, 0));
      // Every way of connecting ends with the cartridge's nibble 7: the
      // wake-up's reply, the low nibble of 'g', or the nibble after 'v'.
      if (r == 0) check(port.last_replies(1) == 7);
      break;
    }
    case 2:
    case 3:
    case 5:
    case 6: {
      // 'B' and 'U' also through the calls that tell a refusal apart.
      bool refused = false;
      bool tells_refusal = (kind == 5 || kind == 6) && (b & 1) != 0;
      int16_t r = kind == 2       ? cart_begin_command(a)
                  : kind == 3     ? cart_query_mode()
                  : tells_refusal ? (kind == 5 ? cart_rom_to_buffer_ex(&refused)
                                               : cart_flash_from_buffer_ex(&refused))
                  : kind == 5     ? cart_rom_to_buffer()
                                  : cart_flash_from_buffer();
      check(between(r, -2, 255));
      // A refusal is the cartridge's non-zero answer to the command byte; a
      // final reply comes after a command byte answered with 0.
      if (refused) check(r > 0);
      if (tells_refusal && !refused && r >= 0) check(port.last_replies(4) >> 8 == 0);
      // The byte returned is the reply to the last byte exchanged.
      if (r >= 0) check(r == port.last_replies(2));
      break;
    }
    case 4: {
      // Buffer sizes from -2 to 509: shorter and longer than any record.
      int16_t length = static_cast<int16_t>(a + (b & 1) * 256 - 2);
      size_t used = length > 0 ? static_cast<size_t>(length) : 0;
      std::vector<uint8_t> buffer(used + GUARD_BYTES, GUARD);
      int16_t r = cart_read_version(buffer.data(), length);
      check(between(r, -2, -1) || between(r, 4, 259));
      check_buffer_guard(buffer, used);
      if (r >= 4) {
        if (length > 3) check(buffer[3] == r - 4);  // the count byte, as received
        if (r < length) check(buffer[r] == 0);      // the terminator behind the text
      }
      break;
    }
    case 7: {
      int16_t length = static_cast<int16_t>((a + (b & 1) * 256) % 257);
      std::vector<uint8_t> buffer(static_cast<size_t>(length) + GUARD_BYTES, GUARD);
      int16_t r = cart_read_memory(buffer.data(), length, 0x80010000u + a);
      check(between(r, -4, 1));
      check_buffer_guard(buffer, static_cast<size_t>(length));
      check_block_result(port, r, buffer.data(), length);
      break;
    }
    case 8: {
      int16_t length = static_cast<int16_t>((a + (b & 1) * 256) % 257);
      // Exactly length bytes on the heap: any read past them is caught.
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[length > 0 ? length : 1]);
      for (int16_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + b);
      int16_t r = cart_write_memory(length > 0 ? buffer.get() : nullptr, length, 0x80010000u + a);
      check(between(r, -4, 1));
      for (int16_t i = 0; i < length; ++i) check(buffer[i] == static_cast<uint8_t>(i * 7 + b));
      check_block_result(port, r, buffer.get(), length);
      break;
    }
    case 9:
      check(between(cart_execute(0x80000000u | (uint32_t{a} << 8) | b), -4, 0));
      break;
    case 10: {
      uint16_t budget = budget_from(b);
      uint32_t value = 0xABCD0000u | (uint32_t{a} << 8) | b;
      int32_t r = link_swap_word(value, budget);
      check(between(r, -4, 65535));
      if (r >= 0) check(r == port.last_replies(4));
      check(offers_prefix_of(port.data_writes, digits_of(value, 4)));
      check(reads_within(port.status_reads, budget, 4));
      check(idle_after_exchange(port));
      break;
    }
    case 11: {
      uint16_t budget = budget_from(b);
      int16_t r = link_swap_byte(static_cast<uint16_t>(0x5A00 | a), budget);
      check(between(r, -2, 255));
      if (r >= 0) check(r == port.last_replies(2));
      check(offers_prefix_of(port.data_writes, digits_of(a, 2)));
      check(reads_within(port.status_reads, budget, 2));
      check(idle_after_exchange(port));
      break;
    }
    case 12: {
      uint16_t budget = budget_from(b);
      int16_t r = link_swap_nibble(a, budget);
      check(between(r, -1, 15));
      if (r >= 0) check(r == port.last_replies(1));
      check(offers_prefix_of(port.data_writes, digits_of(a, 1)));
      check(reads_within(port.status_reads, budget, 1));
      check(idle_after_exchange(port));
      break;
    }
    case 13: {
      uint16_t budget = budget_from(b);
      int16_t r = link_probe_nibble(a, budget);
      check(between(r, -1, 15));
      if (r >= 0) check(r == port.last_replies(1));
      if (stopped) {
        check(r == -1 && port.data_writes.empty() && port.status_reads == 0);
        break;
      }
      // Offered at once, without looking at the line, then taken back.
      check(port.data_writes.size() == 2 && port.data_writes[0] == (0x10 | (a & 0x0F)));
      check(budget == 0 || port.status_reads <= size_t{budget} + 1);
      check(port.data == 0x00);
      break;
    }
    case 14: {
      uint16_t budget = budget_from(b);
      int16_t r = link_put_nibble(a, budget);
      check(r == 0 || r == -1);
      if (stopped) {
        check(r == -1 && port.data_writes.empty() && port.status_reads == 0);
        break;
      }
      // Offered on success, idle on failure.
      if (r == 0)
        check(port.data == (0x10 | (a & 0x0F)));
      else
        check(idle_after_exchange(port));
      check(budget == 0 || port.status_reads <= size_t{budget} + 1);
      break;
    }
    case 15: {
      uint16_t budget = budget_from(b);
      uint8_t before = port.data;
      int16_t r = link_get_nibble(budget);
      check(between(r, -1, 15));
      if (r >= 0) check(r == reply_nibble(port.last_status));  // from the read after the rise
      check(port.data_writes.empty() && port.data == before);  // leaves the lines alone
      check(budget == 0 || port.status_reads <= size_t{budget} + 1);
      break;
    }
    case 17:
    case 18: {
      // A job's planned block loop: 1 to 32 blocks of 1 to 256 bytes (the
      // last one up to 7 bytes short), two tries a block, each call
      // checked as a lone one is.
      const bool write = kind == 18;
      const uint16_t block = static_cast<uint16_t>(1 + b);
      const uint32_t short_by = (a >> 5) < block ? (a >> 5) : 0;
      const uint32_t size = (1u + (a & 0x1F)) * block - short_by;
      const uint32_t address = 0x80010000u;
      std::vector<uint8_t> data(size);
      for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + a);
      if (write)
        cart_plan_writes(data.data(), size, address, block);
      else
        cart_plan_reads(address, size, block);
      for (uint32_t done = 0; done < size;) {
        const auto length = static_cast<int16_t>(size - done < block ? size - done : block);
        std::vector<uint8_t> buffer(static_cast<size_t>(length) + GUARD_BYTES, GUARD);
        if (write) std::memcpy(buffer.data(), data.data() + done, static_cast<size_t>(length));
        int16_t r = 1;
        for (int tries = 0; tries < 2 && r > 0; ++tries) {
          port.start_operation();
          r = write ? cart_write_memory(buffer.data(), length, address + done)
                    : cart_read_memory(buffer.data(), length, address + done);
          check(between(r, -4, 1));
          check_buffer_guard(buffer, static_cast<size_t>(length));
          if (write)
            check(std::memcmp(buffer.data(), data.data() + done, static_cast<size_t>(length)) == 0);
          check_block_result(port, r, buffer.data(), length);
          check(port.data_writes.empty() || port.data == 0x00);
        }
        if (r != 0) break;
        done += static_cast<uint32_t>(length);
      }
      cart_plan_end();
      break;
    }
    default:
      break;
  }
  // The exchanges that end with the strobe down leave the data register idle.
  if (kind <= 13 && !port.data_writes.empty()) check(port.data == 0x00);
}

// The same operations with no port selected: each fails at once with the
// code for a missing port, and nothing is read or written.
void run_unselected_operation(stream_port &port, uint8_t kind, uint8_t a) {
  size_t before = port.accesses;
  uint8_t buffer[8];
  std::memset(buffer, GUARD, sizeof buffer);
  int32_t r = 0;
  int32_t expected = -1;
  switch (kind) {
    case 0:
      r = cart_connect();
      break;
    case 1:
      r = cart_connect_alt();
      break;
    case 2:
      r = cart_begin_command(a);
      break;
    case 3:
      r = cart_query_mode();
      break;
    case 4:
      r = cart_read_version(buffer, sizeof buffer);
      break;
    case 5:
      r = cart_rom_to_buffer();
      break;
    case 6:
      r = cart_flash_from_buffer();
      break;
    case 7:
      r = cart_read_memory(buffer, sizeof buffer, 0x80010000u);
      break;
    case 8:
      r = cart_write_memory(buffer, sizeof buffer, 0x80010000u);
      break;
    case 9:
      r = cart_execute(0x80010000u);
      break;
    case 10:
      r = link_swap_word(a, 0);
      break;
    case 11:
      r = link_swap_byte(a, 0);
      break;
    case 12:
      r = link_swap_nibble(a, 0);
      break;
    case 13:
      r = link_probe_nibble(a, 0);
      expected = LINK_NO_PORT;
      break;
    case 14:
      r = link_put_nibble(a, 0);
      expected = LINK_NO_PORT;
      break;
    case 15:
      r = link_get_nibble(0);
      expected = LINK_NO_PORT;
      break;
    case 17:
      cart_plan_reads(0x80010000u, 64, 8);
      r = cart_read_memory(buffer, sizeof buffer, 0x80010000u);
      cart_plan_end();
      break;
    case 18:
      cart_plan_writes(buffer, sizeof buffer, 0x80010000u, 4);
      r = cart_write_memory(buffer, sizeof buffer, 0x80010000u);
      cart_plan_end();
      break;
    default:
      return;
  }
  check(r == expected);
  check(port.accesses == before);
  for (uint8_t byte : buffer) check(byte == GUARD);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool stop_when_done = (data[0] & 0x30) != 0x30;
  size_t operations = ((data[0] >> 1) & 0x07) + 1;
  size_t header = 1 + 3 * operations;
  if (size < header) return 0;

  const int frames = (data[0] & 0x40) == 0 ? 0 : (data[0] & 0x80) != 0 ? BATCH_FRAMES_MAX : 1;
  auto owned = std::make_unique<stream_port>(data + header, data + size, stop_when_done, frames);
  stream_port &port = *owned;
  link_clear_stop();
  link_select_port(0);
  port_table_install(LPT, std::move(owned), BASE);

  // Selection writes the control register once, with 0x00, then the data register.
  uint16_t previous = link_select_port(lpt_base_address(LPT));
  check(previous == 0 && link_port_base == BASE);
  check(port.control_writes == std::vector<uint8_t>{0x00});
  check(port.data_writes == std::vector<uint8_t>{0x00});
  check(port.status_reads == 0);

  for (size_t i = 0; i < operations; ++i) {
    const uint8_t *op = data + 1 + 3 * i;
    uint8_t kind = op[0] % 19;
    if (kind == 16) {
      // Toggle the selection: drop the port, or take it back.
      link_select_port(link_port_base == 0 ? BASE : 0);
      continue;
    }
    port.start_operation();
    if (link_port_base == 0) {
      run_unselected_operation(port, kind, op[1]);
    } else {
      run_selected_operation(port, kind, op[1], op[2]);
      check(port.control_writes.empty());  // the control register is written at selection only
      for (uint8_t w : port.data_writes) check(w == 0x00 || (w >= 0x10 && w <= 0x1F));
    }
  }

  link_select_port(0);
  port_table_reset();
  link_clear_stop();
  return 0;
}
