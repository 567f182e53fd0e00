// SPDX-License-Identifier: GPL-2.0-or-later
// Waking the cartridge, the 'G' 'T' command prefix, and the simple commands:
// 'e' (mode byte), 'f' (version record), 'B' (ROM to RAM) and 'U' (flash).
#include "cartlink.h"
#include "frames_ahead.h"
#include "link_observe.h"
#include "whole_frame.h"

namespace {

constexpr uint8_t WAKE_NIBBLE = 3;
constexpr int16_t WAKE_REPLY = 7;
constexpr uint8_t FALLBACK_BYTE = 0x33;        // '3'
constexpr int16_t FALLBACK_MORE = 0x76;        // 'v': one more nibble follows
constexpr int16_t FALLBACK_DONE = 0x67;        // 'g'
constexpr uint8_t PREFIX_FIRST = 0x47;         // 'G'
constexpr int16_t PREFIX_FIRST_REPLY = 0x67;   // 'g'
constexpr uint8_t PREFIX_SECOND = 0x54;        // 'T'
constexpr int16_t PREFIX_SECOND_REPLY = 0x74;  // 't'

constexpr uint8_t CMD_MODE = 0x65;        // 'e'
constexpr uint8_t CMD_VERSION = 0x66;     // 'f'
constexpr uint8_t CMD_ROM_TO_RAM = 0x42;  // 'B'
constexpr uint8_t CMD_FLASH = 0x55;       // 'U'

constexpr int WAKE_ATTEMPTS = 3;
constexpr int FALLBACK_ATTEMPTS = 2;
constexpr int PREFIX_ATTEMPTS = 3;

constexpr uint16_t attempt_budget(int attempt) {
  return attempt == 0 ? LINK_TIMEOUT_FIRST : LINK_TIMEOUT;
}

// 'B' and 'U': the cartridge answers 0 to take the command on, then replies
// once more when the copying or flashing is over, however long that takes.
int16_t long_rom_command(uint8_t cmd, bool *refused) {
  link_observe_begin(static_cast<char>(cmd), 0, -1);
  // The frame up to the command byte; the final reply, awaited for as long
  // as the copying or flashing takes, is a wait a stop may end.
  int16_t reply;
  {
    whole_frame frame;
    link_settle_frames();
    reply = cart_begin_command(cmd);
  }
  if (refused) *refused = reply > 0;
  if (reply != 0) return link_observe_end(reply);
  return link_observe_end(link_swap_byte(0x00, 0));
}

int16_t wake_up() {
  for (int attempt = 0; attempt < WAKE_ATTEMPTS; ++attempt)
    if (link_probe_nibble(WAKE_NIBBLE, attempt_budget(attempt)) == WAKE_REPLY) return 0;
  return cart_connect_alt();
}

int16_t query_mode() {
  int16_t reply = cart_begin_command(CMD_MODE);
  if (reply < 0) return reply;
  // The reply to 'e' itself is not the mode; the mode comes in the next byte.
  return link_swap_byte(0x00, LINK_TIMEOUT);
}

}  // namespace

int16_t cart_connect() {
  {
    whole_frame frame;
    link_settle_frames();
  }
  link_observe_begin('W', 0, -1);
  return link_observe_end(wake_up());
}

int16_t cart_connect_alt() {
  for (int attempt = 0; attempt < FALLBACK_ATTEMPTS; ++attempt) {
    uint16_t budget = attempt_budget(attempt);
    int16_t reply = link_swap_byte(FALLBACK_BYTE, budget);
    if (reply == FALLBACK_MORE) {
      int16_t nibble = link_swap_nibble(WAKE_NIBBLE, budget);
      if (nibble < 0) continue;
      reply = static_cast<int16_t>(0x60 + nibble);
    }
    if (reply == FALLBACK_DONE) return 0;
  }
  return -1;
}

int16_t cart_begin_command(uint8_t cmd) {
  for (int attempt = 0; attempt < PREFIX_ATTEMPTS; ++attempt) {
    if (link_swap_byte_expecting(PREFIX_FIRST, attempt_budget(attempt), PREFIX_FIRST_REPLY) !=
        PREFIX_FIRST_REPLY)
      continue;
    if (link_swap_byte_expecting(PREFIX_SECOND, LINK_TIMEOUT, PREFIX_SECOND_REPLY) !=
        PREFIX_SECOND_REPLY)
      continue;
    return link_swap_byte(cmd, LINK_TIMEOUT);
  }
  return -1;
}

int16_t cart_query_mode() {
  whole_frame frame;
  link_settle_frames();
  link_observe_begin('e', 0, -1);
  return link_observe_end(query_mode());
}

int16_t cart_read_version(uint8_t *buffer, int16_t length) {
  return cart_read_version_ex(buffer, length, nullptr);
}

namespace {

int16_t read_version(uint8_t *buffer, int16_t length, bool *damaged) {
  if (damaged) *damaged = false;
  int16_t reply = cart_begin_command(CMD_VERSION);
  if (reply < 0) return reply;
  bool lost = false;

  // Four header bytes; only the last (the text length) is checked. A failed
  // exchange among the first three leaves the low byte of its code behind.
  for (int i = 0; i < 4; ++i) {
    reply = link_swap_byte(0x00, LINK_TIMEOUT);
    lost |= reply < 0;
    if (i < length) buffer[i] = static_cast<uint8_t>(reply & 0xFF);
  }
  if (reply < 0) return -1;

  const int record_length = 4 + (reply & 0xFF);
  // Every text byte is read off the cable, also those the buffer cannot hold.
  for (int i = 4; i < record_length; ++i) {
    reply = link_swap_byte(0x00, LINK_TIMEOUT);
    lost |= reply < 0;
    if (i < length) buffer[i] = static_cast<uint8_t>(reply & 0xFF);
  }
  if (record_length < length) buffer[record_length] = 0;
  if (damaged) *damaged = lost;
  return static_cast<int16_t>(record_length);
}

}  // namespace

int16_t cart_read_version_ex(uint8_t *buffer, int16_t length, bool *damaged) {
  whole_frame frame;
  link_settle_frames();
  link_observe_begin('f', 0, -1);
  return link_observe_end(read_version(buffer, length, damaged));
}

int16_t cart_rom_to_buffer() { return long_rom_command(CMD_ROM_TO_RAM, nullptr); }

int16_t cart_flash_from_buffer() { return long_rom_command(CMD_FLASH, nullptr); }

int16_t cart_rom_to_buffer_ex(bool *refused) { return long_rom_command(CMD_ROM_TO_RAM, refused); }

int16_t cart_flash_from_buffer_ex(bool *refused) { return long_rom_command(CMD_FLASH, refused); }
