// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble link: handshaken exchanges of nibbles, bytes and 16-bit words
// over the data and status registers of the selected parallel port.
//
// The PC offers a nibble on D0-D3 with D4 (strobe) high; the cartridge puts
// its reply on status bits 4-7 (bit 7 read inverted) and raises status bit 3;
// the PC takes the reply and drops the strobe; the cartridge lowers bit 3.
// Every wait is a loop of status reads bounded by a budget (0 = no limit).

#include "cartlink.h"
#include "frames_ahead.h"
#include "link_observe.h"
#include "port_batch.h"
#include "port_io.h"
#include "port_stop.h"
#include "port_trace.h"
#include "whole_frame.h"

#include <string>

uint16_t link_port_base = 0;
uint32_t link_status_reads = 0;

namespace {

constexpr uint8_t STATUS_LINE = 0x08;      // the cartridge's handshake line (nError)
constexpr uint8_t STATUS_INVERTED = 0x80;  // Busy reads inverted
constexpr uint8_t DATA_STROBE = 0x10;
constexpr uint8_t DATA_IDLE = 0x00;

// A guarded batch being queued (link_batch_record): each register operation
// is added to it instead of made, and each read gives what the cartridge
// shows when the handshake goes as expected. reply_guard is the reply nibble
// the next reply read is guarded to (-1: any reply).
struct batch_queue {
  bool recording = false;
  bool overflow = false;
  size_t size = 0;
  size_t limit = BATCH_OPS_MAX;  // more where the port runs several frames in one
  bool frames = false;
  uint8_t ops[BATCH_FRAMES_OPS_MAX];
};
batch_queue batch;
int reply_guard = -1;
// What the next reply reads are in a batch of several frames: a block's data
// (added to the frame's sum) or its checksum byte (checked against it).
enum class reply_kind { plain, summed, checked };
reply_kind reply_role = reply_kind::plain;
bool reply_high = true;  // the next reply read is a byte's high nibble
// The answers of the batch being replayed, where the port lets the link
// take them itself: its accesses then cost no trip through the port table.
batch_replay *replay = nullptr;

void queue(uint8_t tag) {
  if (batch.size + 1 > batch.limit) {
    batch.overflow = true;
    return;
  }
  batch.ops[batch.size++] = tag;
}

void queue(uint8_t tag, uint8_t value) {
  queue(tag);
  queue(value);
}

// The status a cartridge shows with reply nibble n and its line high.
uint8_t expected_status(uint8_t n) {
  return static_cast<uint8_t>(((n << 4) | STATUS_LINE) ^ STATUS_INVERTED);
}

uint8_t read_status() {
  ++link_status_reads;
  if (replay)
    if (const int status = replay->take_read(); status >= 0) return static_cast<uint8_t>(status);
  return port_inb(static_cast<uint16_t>(link_port_base + PORT_STATUS));
}

void write_data(uint8_t value) {
  if (batch.recording) return queue(BATCH_WRITE_DATA, value);
  if (replay && replay->take_write()) return;
  port_outb(static_cast<uint16_t>(link_port_base + PORT_DATA), value);
}

// The status read that takes a reply.
uint8_t read_reply() {
  if (!batch.recording) return read_status();
  if (reply_role != reply_kind::plain && batch.frames) {
    const bool high = reply_high;
    reply_high = !reply_high;
    if (reply_role == reply_kind::summed)
      queue(high ? BATCH_READ_SUM_HIGH : BATCH_READ_SUM_LOW);
    else
      queue(high ? BATCH_READ_CHECK_HIGH : BATCH_READ_CHECK_LOW);
    return expected_status(0);
  }
  if (reply_guard < 0) {
    queue(BATCH_READ);
    return expected_status(0);
  }
  queue(BATCH_READ_NIBBLE, static_cast<uint8_t>(reply_guard));
  return expected_status(static_cast<uint8_t>(reply_guard));
}

// The look at the line before a nibble is offered: true when the cartridge
// still shows its last reply (expected: it does not).
bool line_still_high() {
  if (!batch.recording) return (read_status() & STATUS_LINE) != 0;
  queue(BATCH_READ_LOW);
  return false;
}

// A stop request ends any wait; a batch being answered is then followed no
// further, so that the writes that leave the port idle go out live.
bool stopping() {
  if (!port_stop_requested()) return false;
  if (!batch.recording) {
    replay = nullptr;
    port_batch_end(link_port_base);
  }
  return true;
}

uint8_t offer(uint8_t nibble) { return static_cast<uint8_t>(DATA_STROBE | (nibble & 0x0F)); }

// Polls until the handshake line reads `high`. A budget of 0 polls without a
// limit, but gives up when the port can never answer again (a closed cable),
// so a dead peer cannot hang the program. A stop request ends any wait before
// its next read. Counted, *reads gets the status reads made.
template <bool counted> bool poll_line(bool high, uint16_t budget, uint32_t *reads) {
  if (budget == 0) {
    for (uint32_t n = 1;; ++n) {
      if (stopping()) return false;
      if (((read_status() & STATUS_LINE) != 0) == high) {
        if constexpr (counted) *reads = n;
        return true;
      }
      if (port_unplugged(link_port_base)) return false;
    }
  }
  for (unsigned n = 0; n < budget; ++n) {
    if (stopping()) return false;
    if (((read_status() & STATUS_LINE) != 0) == high) {
      if constexpr (counted) *reads = n + 1;
      return true;
    }
  }
  if constexpr (counted) *reads = budget;
  return false;
}

// The same wait with its figures noted for the observer; kept out of the
// way, so that with no observer a wait costs one test of a flag. A wait for
// the line to rise is a nibble's reply.
[[gnu::cold, gnu::noinline]] bool counted_wait(bool high, uint16_t budget) {
  uint32_t reads = 0;
  const bool seen = poll_line<true>(high, budget, &reads);
  if (high) ++link_current.nibbles;
  link_count_wait(reads, budget);
  return seen;
}

inline bool wait_for_line(bool high, uint16_t budget) {
  if (batch.recording) {
    queue(high ? BATCH_WAIT_HIGH : BATCH_WAIT_LOW, static_cast<uint8_t>(budget & 0xFF));
    queue(static_cast<uint8_t>(budget >> 8));
    return true;
  }
  if (link_counting) [[unlikely]]
    return counted_wait(high, budget);
  return poll_line<false>(high, budget, nullptr);
}

}  // namespace

uint16_t lpt_base_address(int16_t n) {
  if (n < 1 || n > 4) return 0;
  return port_table_word(n);
}

const char *lpt_port_problem(int16_t n) { return port_table_problem(n); }

const char *link_trace_end() {
  static std::string problem;
  problem = port_trace_end();
  return problem.empty() ? nullptr : problem.c_str();
}

uint16_t link_select_port(uint16_t base) {
  uint16_t previous = link_port_base;
  if (previous != 0) port_batch_end(previous);  // answers left of one port are not another's
  link_port_base = base;
  replay = nullptr;
  if (base != 0) {
    port_outb(static_cast<uint16_t>(base + PORT_CONTROL), 0x00);
    port_outb(static_cast<uint16_t>(base + PORT_DATA), 0x00);
  }
  return previous;
}

int16_t link_put_nibble(uint8_t nibble, uint16_t budget) {
  if (link_port_base == 0) return LINK_NO_PORT;
  // Once a stop is asked for, nothing new is offered: the port stays idle.
  if (stopping()) return -1;
  if (line_still_high()) {
    // The cartridge still shows its last reply: drop the strobe and let it
    // go idle before offering anything new.
    write_data(DATA_IDLE);
    if (!wait_for_line(false, budget)) return -1;
  }
  // A stop can come while the status is read (a signal during the port
  // access): look again right before the strobe goes up.
  if (stopping()) return -1;
  write_data(offer(nibble));
  return 0;
}

namespace {

// The reply nibble, in the swaps' own loop.
[[gnu::always_inline]] inline int16_t get_nibble(uint16_t budget) {
  if (link_port_base == 0) return LINK_NO_PORT;
  if (!wait_for_line(true, budget)) return -1;
  // Take the reply from a fresh read, once the line has settled high.
  uint8_t status = read_reply();
  return static_cast<int16_t>(((status ^ STATUS_INVERTED) >> 4) & 0x0F);
}

}  // namespace

int16_t link_get_nibble(uint16_t budget) { return get_nibble(budget); }

int16_t link_probe_nibble(uint8_t nibble, uint16_t budget) {
  if (link_port_base == 0) return LINK_NO_PORT;
  if (stopping()) return -1;
  write_data(offer(nibble));
  int16_t reply = get_nibble(budget);
  write_data(DATA_IDLE);
  return reply;
}

int16_t link_swap_nibble(uint8_t nibble, uint16_t budget) {
  if (link_put_nibble(nibble, budget) != 0) return -1;
  int16_t reply = get_nibble(budget);
  write_data(DATA_IDLE);
  return reply;
}

int16_t link_swap_byte(uint16_t value, uint16_t budget) {
  int16_t high = link_swap_nibble(static_cast<uint8_t>((value >> 4) & 0x0F), budget);
  if (high < 0) return -1;
  int16_t low = link_swap_nibble(static_cast<uint8_t>(value & 0x0F), budget);
  if (low < 0) return -2;
  return static_cast<int16_t>(high * 16 + low);
}

int16_t link_swap_byte_expecting(uint16_t value, uint16_t budget, uint8_t reply) {
  reply_guard = reply >> 4;
  int16_t high = link_swap_nibble(static_cast<uint8_t>((value >> 4) & 0x0F), budget);
  reply_guard = -1;
  if (high < 0) return -1;
  reply_guard = reply & 0x0F;
  int16_t low = link_swap_nibble(static_cast<uint8_t>(value & 0x0F), budget);
  reply_guard = -1;
  if (low < 0) return -2;
  return static_cast<int16_t>(high * 16 + low);
}

namespace {

// link_swap_byte with its reply reads marked as kind for a batch.
int16_t swap_byte_as(reply_kind kind, uint16_t value, uint16_t budget) {
  reply_role = kind;
  reply_high = true;
  const int16_t reply = link_swap_byte(value, budget);
  reply_role = reply_kind::plain;
  return reply;
}

}  // namespace

int16_t link_swap_byte_summed(uint16_t value, uint16_t budget) {
  return swap_byte_as(reply_kind::summed, value, budget);
}

int16_t link_swap_byte_checked(uint16_t value, uint16_t budget) {
  return swap_byte_as(reply_kind::checked, value, budget);
}

int32_t link_swap_word(uint32_t value, uint16_t budget) {
  int16_t high = link_swap_byte(static_cast<uint16_t>((value >> 8) & 0xFF), budget);
  if (high < 0) return high;
  int16_t low = link_swap_byte(static_cast<uint16_t>(value & 0xFF), budget);
  if (low < 0) return low - 2;
  return static_cast<int32_t>(high) * 256 + low;
}

int16_t link_read_idle_status() {
  if (link_port_base == 0) return LINK_NO_PORT;
  write_data(DATA_IDLE);
  return read_status();
}

// The port layer holds the flag, so that the port's own blocking calls (the
// virtual cable's socket) end on the same request.
void link_request_stop() { port_request_stop(); }

bool link_stop_requested() { return port_stop_requested(); }

void link_clear_stop() { port_clear_stop(); }

void link_frame_begin() { port_hold_stop(); }

void link_frame_end() { port_release_stop(); }

bool link_stop_waiting() { return port_stop_held(); }

bool link_batch_record() {
  batch.recording = false;
  replay = nullptr;
  if (link_port_base == 0 || port_stop_requested() || !port_batch_offered(link_port_base))
    return false;
  batch.recording = true;
  batch.overflow = false;
  batch.size = 0;
  batch.frames = port_batch_frames(link_port_base) > 1;
  batch.limit = batch.frames ? BATCH_FRAMES_OPS_MAX : BATCH_OPS_MAX;
  return true;
}

int link_batch_frames() { return batch.recording && batch.frames ? BATCH_FRAMES_MAX : 1; }

size_t link_batch_mark() { return batch.size; }

bool link_batch_cut(size_t mark) {
  if (!batch.overflow) return false;
  batch.size = mark;
  batch.overflow = false;
  return true;
}

bool link_batch_park() {
  replay = nullptr;
  bool cut_short = false;
  if (link_port_base == 0 || !port_batch_left(link_port_base, &cut_short)) {
    link_batch_done();
    return false;
  }
  port_batch_park(link_port_base, true);
  return true;
}

bool link_batch_resume() {
  bool cut_short = false;
  if (link_port_base == 0 || !port_batch_left(link_port_base, &cut_short)) return false;
  port_batch_park(link_port_base, false);
  replay = port_batch_replay(link_port_base);
  return true;
}

bool link_batch_cut_short() {
  bool cut_short = false;
  return link_port_base != 0 && port_batch_left(link_port_base, &cut_short) && cut_short;
}

void link_batch_run() {
  if (!batch.recording) return;
  batch.recording = false;
  if (!batch.overflow && batch.size > 0 && port_batch_run(link_port_base, batch.ops, batch.size))
    replay = port_batch_replay(link_port_base);
}

void link_batch_done() {
  replay = nullptr;
  if (link_port_base != 0) port_batch_end(link_port_base);
}
