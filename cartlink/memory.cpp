// Block read (0x01), block write (0x02) and execute ('X').
//
// A block frame after the command prefix: address (two words, high half
// first), a zero word, the length word, the data bytes, four zero words of
// trailer, and the cartridge's checksum byte (sum of the data mod 256). Only
// the first address word, the data bytes and the checksum byte are checked
// for link failures; the other exchanges go on regardless.
#include "cartlink.h"

namespace {

constexpr uint8_t CMD_READ = 0x01;
constexpr uint8_t CMD_WRITE = 0x02;
constexpr uint8_t CMD_EXECUTE = 0x58;  // 'X'
constexpr int TRAILER_WORDS = 4;

// Address and length; returns the first address word's failure, else 0.
int16_t send_block_header(uint32_t address, int16_t length) {
  int32_t reply = link_swap_word(address >> 16, LINK_TIMEOUT);
  if (reply < 0) return static_cast<int16_t>(reply);
  link_swap_word(address & 0xFFFF, LINK_TIMEOUT);
  link_swap_word(0x0000, LINK_TIMEOUT);
  link_swap_word(static_cast<uint16_t>(length), LINK_TIMEOUT);
  return 0;
}

// Trailer and the cartridge's checksum byte: 0 when it matches, 1 when not.
int16_t finish_block(uint8_t checksum) {
  for (int i = 0; i < TRAILER_WORDS; ++i) link_swap_word(0x0000, LINK_TIMEOUT);
  int16_t theirs = link_swap_byte(0x00, LINK_TIMEOUT);
  if (theirs < 0) return theirs;
  return theirs == checksum ? 0 : 1;
}

}  // namespace

int16_t cart_read_memory(uint8_t *buffer, int16_t length, uint32_t address) {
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

int16_t cart_write_memory(const uint8_t *buffer, int16_t length, uint32_t address) {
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

int16_t cart_execute(uint32_t address) {
  int16_t result = cart_begin_command(CMD_EXECUTE);
  if (result < 0) return result;
  int32_t reply = link_swap_word(address >> 16, LINK_TIMEOUT);
  if (reply < 0) return static_cast<int16_t>(reply);
  reply = link_swap_word(address & 0xFFFF, LINK_TIMEOUT);
  if (reply < 0) return static_cast<int16_t>(reply);
  return 0;
}
