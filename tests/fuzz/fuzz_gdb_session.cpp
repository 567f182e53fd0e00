// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: cartlink gdb's packet decoder and session, fed what a client
// could send, on a target of 64 KiB of memory that refuses writes to its
// upper half and cannot read its last 256 bytes.
//
// Checked: everything sent back is '+', '-' or whole frames whose checksum
// agrees and whose payload fits the packet size offered; a frame made of
// any payload decodes to that payload; and no read or write reaches the
// target outside the 2^32 address space or beyond the size asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdb_session.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class fuzz_target : public gdb_target {
public:
  bool read(uint32_t address, uint8_t *data, size_t size) override {
    check(size > 0 && size <= GDB_PACKET_SIZE / 2 && address + uint64_t{size} <= 0x100000000ull);
    if (address < BASE || address - BASE + size > SIZE - 256) return false;
    for (size_t i = 0; i < size; ++i) data[i] = memory[address - BASE + i];
    return true;
  }
  bool write(uint32_t address, const uint8_t *data, size_t size, bool force) override {
    check(size > 0 && size <= GDB_PACKET_SIZE && address + uint64_t{size} <= 0x100000000ull);
    if (address < BASE || address - BASE + size > (force ? SIZE : SIZE / 2)) return false;
    for (size_t i = 0; i < size; ++i) memory[address - BASE + i] = data[i];
    return true;
  }
  bool start(uint32_t address) override { return address % 4 == 0; }
  bool status(std::string &text) override {
    text = "mode:    0x48 (QNL3 reflash tool)\n";
    return true;
  }
  bool rom_backup(const std::string &, std::string &text) override {
    text = "no\n";
    return false;
  }

private:
  static constexpr uint32_t BASE = 0x80000000;
  static constexpr uint32_t SIZE = 0x10000;
  std::vector<uint8_t> memory = std::vector<uint8_t>(SIZE);
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What the server sent: acknowledgements and well-formed frames only.
void check_output(const std::string &out) {
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '+' || out[i] == '-') {
      ++i;
      continue;
    }
    check(out[i] == '$');
    const size_t end = out.find('#', i);
    check(end != std::string::npos && end + 2 < out.size());
    check(end - i - 1 <= GDB_PACKET_SIZE);
    unsigned sum = 0;
    for (size_t k = i + 1; k < end; ++k) {
      check(out[k] != '$');
      sum += static_cast<uint8_t>(out[k]);
    }
    check(hex(out[end + 1]) >= 0 && hex(out[end + 2]) >= 0);
    check(static_cast<unsigned>(hex(out[end + 1]) * 16 + hex(out[end + 2])) == (sum & 0xff));
    i = end + 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_target target;
  gdb_connection connection(target, 0x80010000);
  // In two pieces, as reads from a pipe may split it anywhere.
  const size_t half = size / 2;
  std::string out = connection.receive(data, half);
  out += connection.receive(data + half, size - half);
  check_output(out);

  // Any payload without '$' and '#' comes back from its frame as it was.
  std::string payload(reinterpret_cast<const char *>(data), size < GDB_PACKET_SIZE ? size : 0);
  for (char &c : payload)
    if (c == '$' || c == '#') c = '}';
  const std::string framed = gdb_frame(payload);
  gdb_decoder decoder;
  gdb_event event;
  size_t events = 0;
  for (size_t i = 0; i < framed.size(); ++i)
    if (decoder.feed(static_cast<uint8_t>(framed[i]), &event)) {
      ++events;
      check(i + 1 == framed.size() && event.what == gdb_event::packet && event.payload == payload);
    }
  check(events == 1);

  // Escaped bytes come back as they were.
  std::vector<uint8_t> back;
  const std::string escaped = gdb_escape(data, size);
  check(gdb_unescape(escaped.data(), escaped.size(), back));
  check(back == std::vector<uint8_t>(data, data + size));
  return 0;
}
