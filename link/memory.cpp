// SPDX-License-Identifier: GPL-2.0-or-later
// Block read (0x01), block write (0x02) and execute ('X').
//
// A block frame after the command prefix: address (two words, high half
// first), a zero word, the length word, the data bytes, four zero words of
// trailer, and the cartridge's checksum byte (sum of the data mod 256).
//
// A link failure anywhere in the frame ends the command with its code. The
// replies to the header and trailer carry nothing, but a failed exchange
// there leaves the cartridge a nibble out of step: going on would have it
// take a shifted address or length and store the data somewhere else.
#include "cartlink.h"
#include "frames_ahead.h"
#include "link_observe.h"
#include "port_batch.h"
#include "whole_frame.h"

#include <cstring>

namespace {

constexpr uint8_t CMD_READ = 0x01;
constexpr uint8_t CMD_WRITE = 0x02;
constexpr uint8_t CMD_EXECUTE = 0x58;  // 'X'
constexpr int TRAILER_WORDS = 4;

// Sends the words in order; the first link failure ends it with its code.
int16_t send_words(const uint32_t *words, int count) {
  for (int i = 0; i < count; ++i) {
    int32_t reply = link_swap_word(words[i], LINK_TIMEOUT);
    if (reply < 0) return static_cast<int16_t>(reply);
  }
  return 0;
}

// Address and length.
int16_t send_block_header(uint32_t address, int16_t length) {
  const uint32_t words[] = {address >> 16, address & 0xFFFF, 0x0000, static_cast<uint16_t>(length)};
  return send_words(words, 4);
}

// Trailer and the cartridge's checksum byte: 0 when it matches, 1 when not.
// On a write the cartridge's sum is expected to be ours; on a read it is
// that of the data it sent.
int16_t finish_block(uint8_t checksum, bool reading) {
  const uint32_t trailer[TRAILER_WORDS] = {};
  int16_t failed = send_words(trailer, TRAILER_WORDS);
  if (failed < 0) return failed;
  int16_t theirs = reading ? link_swap_byte_checked(0x00, LINK_TIMEOUT)
                           : link_swap_byte_expecting(0x00, LINK_TIMEOUT, checksum);
  if (theirs < 0) return theirs;
  return theirs == checksum ? 0 : 1;
}

int16_t read_memory(uint8_t *buffer, int16_t length, uint32_t address) {
  int16_t result = cart_begin_command(CMD_READ);
  if (result < 0) return result;
  result = send_block_header(address, length);
  if (result < 0) return result;

  uint8_t checksum = 0;
  for (int i = 0; i < length; ++i) {
    int16_t byte = link_swap_byte_summed(0x00, LINK_TIMEOUT);
    if (byte < 0) return byte;
    buffer[i] = static_cast<uint8_t>(byte);
    checksum = static_cast<uint8_t>(checksum + byte);
  }
  return finish_block(checksum, true);
}

int16_t write_memory(const uint8_t *buffer, int16_t length, uint32_t address) {
  int16_t result = cart_begin_command(CMD_WRITE);
  if (result < 0) return result;
  result = send_block_header(address, length);
  if (result < 0) return result;

  uint8_t checksum = 0;
  for (int i = 0; i < length; ++i) {
    int16_t reply = link_swap_byte(buffer[i], LINK_TIMEOUT);
    if (reply < 0) return reply;
    checksum = static_cast<uint8_t>(checksum + buffer[i]);
  }
  return finish_block(checksum, false);
}

int16_t execute(uint32_t address) {
  int16_t result = cart_begin_command(CMD_EXECUTE);
  if (result < 0) return result;
  const uint32_t words[] = {address >> 16, address & 0xFFFF};
  return send_words(words, 2);
}

// Where the queuing pass of a batched read puts its (expected, not real)
// data, so that the caller's buffer holds only what the cable brought.
uint8_t queued_data[0x8000];

// The frames a job said it makes next (cart_plan_reads, cart_plan_writes).
struct block_plan {
  bool on = false;
  bool writes = false;
  const uint8_t *data = nullptr;
  uint32_t start = 0;
  uint32_t size = 0;
  uint16_t block = 0;
};
block_plan plan;

constexpr uint16_t PLANNED_BLOCK_MAX = 256;

// The frames queued in the batch under way after the one it was run for,
// which the far end made (all, or up to where it stopped) and the job has
// not made yet; the data of queued writes is kept here, for the frames
// still to be made for real.
struct queued_frame {
  bool write = false;
  uint32_t address = 0;
  int16_t length = 0;
};
struct frames_ahead {
  int count = 0;  // left
  int next = 0;   // the first of them in frames
  queued_frame frames[BATCH_FRAMES_MAX];
  uint8_t data[BATCH_FRAMES_MAX][PLANNED_BLOCK_MAX];
};
frames_ahead ahead;

// Makes a frame, queued or for real.
int16_t make_frame(bool write, const uint8_t *data, uint8_t *into, int16_t length,
                   uint32_t address) {
  return write ? write_memory(data, length, address) : read_memory(into, length, address);
}

// How many frames a batch may carry: as many as need about half the status
// reads the far end may make for one batch, going by the last frame made.
// A batch that runs out of reads ends inside a frame, whose rest is then
// made live, a round trip a read: a cartridge that answers late (a few
// hundred reads a handshake) gets one frame a batch, as before several were
// queued, and a stop held to the end of the frame under way comes as soon.
// A plan's first batch carries one.
int frames_paced = 1;

void pace_after_frame(uint32_t reads) {
  const uint32_t fit = BATCH_READS_MAX / 2 / (reads + 1);
  frames_paced = fit < 1 ? 1 : fit > BATCH_FRAMES_MAX ? BATCH_FRAMES_MAX : static_cast<int>(fit);
}

// While a batch is being queued after the frame for length bytes at
// address: the planned frames that follow it, as many as the batch holds
// and the pace allows.
void queue_planned(bool write, uint32_t address, int16_t length) {
  ahead.count = 0;
  ahead.next = 0;
  if (!plan.on || plan.writes != write) return;
  const uint32_t end = plan.start + plan.size;
  uint32_t at = address + static_cast<uint32_t>(length);
  if (address < plan.start || at > end || (at - plan.start) % plan.block != 0) return;
  const int frames = link_batch_frames() < frames_paced ? link_batch_frames() : frames_paced;
  for (int n = 0; n + 1 < frames && at < end; ++n) {
    const uint32_t left = end - at;
    const auto size = static_cast<int16_t>(left < plan.block ? left : plan.block);
    const size_t mark = link_batch_mark();
    if (write) std::memcpy(ahead.data[n], plan.data + (at - plan.start), static_cast<size_t>(size));
    make_frame(write, ahead.data[n], queued_data, size, at);
    if (link_batch_cut(mark)) break;  // it does not fit
    ahead.frames[n] = queued_frame{write, at, size};
    ++ahead.count;
    at += static_cast<uint32_t>(size);
  }
}

// Whether this frame is the next one queued ahead; its answers are then
// taken up.
bool follows_queue(bool write, const uint8_t *data, int16_t length, uint32_t address) {
  if (ahead.count == 0) return false;
  const int i = ahead.next;
  const queued_frame &f = ahead.frames[i];
  if (f.write != write || f.address != address || f.length != length ||
      (write && std::memcmp(ahead.data[i], data, static_cast<size_t>(length)) != 0) ||
      !link_batch_resume())
    return false;
  ++ahead.next;
  --ahead.count;
  return true;
}

// The frames queued ahead that the job does not make (it went another way):
// the cartridge made them as far as the far end went. Where that ends in a
// frame, the frames up to it are followed from the answers and that one is
// finished live, so that the cartridge is between commands again, as after
// the frame the job made last; then the answers are dropped. Inside a
// frame's hold.
void settle_ahead() {
  if (ahead.count > 0 && link_batch_cut_short() && link_batch_resume()) {
    while (ahead.count > 0) {
      const int i = ahead.next++;
      --ahead.count;
      const queued_frame &f = ahead.frames[i];
      make_frame(f.write, ahead.data[i], queued_data, f.length, f.address);
      if (!link_batch_park() || !link_batch_resume()) break;
    }
  }
  ahead.count = 0;
  link_batch_done();
}

// Runs a batch for this frame and the planned frames after it, where the
// port offers batches.
void queue_frames(bool write, const uint8_t *data, int16_t length, uint32_t address) {
  settle_ahead();
  if (!link_batch_record()) return;
  make_frame(write, data, queued_data, length, address);
  queue_planned(write, address, length);
  link_batch_run();
}

// After a frame made for real: the answers of the frames queued ahead wait
// for them, unless the frame did not go through (the far end then stopped
// in it: nothing of them was made). A stop asked for during the frame ends
// the job before them.
void end_frame(int16_t result) {
  if (ahead.count > 0 && result == 0 && link_batch_park()) {
    if (link_stop_waiting()) settle_ahead();
    return;
  }
  ahead.count = 0;
  link_batch_done();
}

// A block frame: one guarded batch where the port offers them
// (link_batch_record), queued with the planned frames after it, run at the
// far end, then made again against its answers; or the next frame of such
// a batch, made against the answers left. The observer hears only the
// frame made for real.
int16_t block_frame(bool write, const uint8_t *data, uint8_t *into, int16_t length,
                    uint32_t address) {
  whole_frame frame;
  if (!follows_queue(write, data, length, address)) queue_frames(write, data, length, address);
  const uint32_t reads_before = link_status_reads;
  link_observe_begin(write ? 'w' : 'r', address, length);
  const int16_t result = link_observe_end(make_frame(write, data, into, length, address));
  if (plan.on) pace_after_frame(link_status_reads - reads_before);
  end_frame(result);
  return result;
}

void set_plan(bool writes, const uint8_t *data, uint32_t size, uint32_t address, uint16_t block) {
  plan = block_plan{};
  frames_paced = 1;
  if (block == 0 || block > PLANNED_BLOCK_MAX || size == 0 || address + size < address) return;
  plan = block_plan{true, writes, data, address, size, block};
}

}  // namespace

int16_t cart_read_memory(uint8_t *buffer, int16_t length, uint32_t address) {
  return block_frame(false, nullptr, buffer, length, address);
}

int16_t cart_write_memory(const uint8_t *buffer, int16_t length, uint32_t address) {
  return block_frame(true, buffer, nullptr, length, address);
}

int16_t cart_execute(uint32_t address) {
  whole_frame frame;
  settle_ahead();
  link_observe_begin('X', address, -1);
  return link_observe_end(execute(address));
}

void cart_plan_reads(uint32_t address, uint32_t size, uint16_t block) {
  set_plan(false, nullptr, size, address, block);
}

void cart_plan_writes(const uint8_t *data, uint32_t size, uint32_t address, uint16_t block) {
  set_plan(true, data, size, address, block);
}

void cart_plan_end() { plan = block_plan{}; }

void link_settle_frames() { settle_ahead(); }
