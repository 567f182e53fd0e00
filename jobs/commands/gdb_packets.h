// SPDX-License-Identifier: GPL-2.0-or-later
// GDB's remote serial protocol on the byte level: packets framed as
// "$payload#cc" (cc the sum of the payload's bytes modulo 256, two hex
// digits), acknowledgements '+' and '-', the interrupt byte 0x03, and the
// escapes of binary data ('}' then the byte XOR 0x20). Nothing here reads
// or writes a descriptor: bytes go in, events come out, so what a client
// sends can be fed to it a byte at a time and checked in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest payload taken from the client, and offered to it as
// PacketSize: a 4 KiB structure's bytes, as hex digits, fit one packet.
inline constexpr size_t GDB_PACKET_SIZE = 0x4000;

struct gdb_event {
  enum kind {
    packet,        // a payload whose checksum agreed (payload holds it, escapes and all)
    bad_checksum,  // a frame whose checksum disagreed or was not two hex digits
    oversized,     // a frame longer than the limit, its checksum right: dropped
    interrupt,     // 0x03 between packets
    ack,           // '+'
    nak,           // '-': the last reply is to go again
  };
  kind what;
  std::string payload;
};

// Takes the client's bytes one at a time and yields an event at the end of
// each frame. Bytes outside a frame other than '+', '-' and 0x03 are
// dropped; a '$' inside a frame starts a new one (the first was cut off).
// A frame's payload beyond limit bytes is not kept, only summed, so memory
// stays bounded whatever is sent.
class gdb_decoder {
public:
  explicit gdb_decoder(size_t limit = GDB_PACKET_SIZE) : limit_(limit) {}
  // True when byte ended an event, which *event then holds.
  bool feed(uint8_t byte, gdb_event *event);

private:
  enum class state { idle, payload, first_digit, second_digit };
  size_t limit_;
  state state_ = state::idle;
  std::string payload_;
  bool too_long_ = false;
  uint8_t sum_ = 0;
  int given_ = 0;  // the first checksum digit's value; -1 when it was no hex digit
};

// "$payload#cc", the payload as given (replies of this server are text and
// hex digits; binary data is escaped first with gdb_escape).
std::string gdb_frame(const std::string &payload);

// Binary data with '#', '$', '}' and '*' escaped, as a payload may hold it.
std::string gdb_escape(const uint8_t *data, size_t size);
// The bytes of escaped binary data; false when it ends in a lone '}'.
bool gdb_unescape(const char *text, size_t size, std::vector<uint8_t> &out);

// Hex digits (lower case) of bytes, and their value back; false for an odd
// count or a character that is no hex digit.
std::string gdb_hex(const uint8_t *data, size_t size);
std::string gdb_hex(const std::string &text);
bool gdb_unhex(const char *text, size_t size, std::vector<uint8_t> &out);

// A hexadecimal number of at most 8 digits, all of text; false otherwise.
bool gdb_hex_number(const std::string &text, uint32_t &value);
