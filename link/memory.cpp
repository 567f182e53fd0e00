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
#include "link_observe.h"
#include "whole_frame.h"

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
int16_t finish_block(uint8_t checksum) {
  const uint32_t trailer[TRAILER_WORDS] = {};
  int16_t failed = send_words(trailer, TRAILER_WORDS);
  if (failed < 0) return failed;
  int16_t theirs = link_swap_byte(0x00, LINK_TIMEOUT);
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
    int16_t byte = link_swap_byte(0x00, LINK_TIMEOUT);
    if (byte < 0) return byte;
    buffer[i] = static_cast<uint8_t>(byte);
    checksum = static_cast<uint8_t>(checksum + byte);
  }
  return finish_block(checksum);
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
  return finish_block(checksum);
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

}  // namespace

// Each frame goes as one guarded batch where the port offers them
// (link_batch_record): queued, run at the far end, then made again against
// its answers; the observer hears only the frame made for real.
int16_t cart_read_memory(uint8_t *buffer, int16_t length, uint32_t address) {
  whole_frame frame;
  if (link_batch_record()) {
    read_memory(queued_data, length, address);
    link_batch_run();
  }
  link_observe_begin('r', address, length);
  const int16_t result = link_observe_end(read_memory(buffer, length, address));
  link_batch_done();
  return result;
}

int16_t cart_write_memory(const uint8_t *buffer, int16_t length, uint32_t address) {
  whole_frame frame;
  if (link_batch_record()) {
    write_memory(buffer, length, address);
    link_batch_run();
  }
  link_observe_begin('w', address, length);
  const int16_t result = link_observe_end(write_memory(buffer, length, address));
  link_batch_done();
  return result;
}

int16_t cart_execute(uint32_t address) {
  whole_frame frame;
  link_observe_begin('X', address, -1);
  return link_observe_end(execute(address));
}
