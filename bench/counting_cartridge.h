// SPDX-License-Identifier: GPL-2.0-or-later
// An emulated cartridge on LPT1 of the link, in this process, through a port
// backend that counts every register operation. The cartridge answers at
// once (no faults, no delay), so every handshake wait ends on its first read
// and the counts are the protocol's own cost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulated_cartridge.h"

struct register_counts {
  uint64_t data_writes = 0;
  uint64_t control_writes = 0;
  uint64_t status_reads = 0;

  uint64_t total() const { return data_writes + control_writes + status_reads; }
};

// The least a run can cost: one port selection, `probes` one-shot wake-up
// nibbles, and `bytes` byte exchanges (command prefixes included).
//   selection:     1 control write + 1 data write
//   probe:         2 data writes (strobe up, down) + 2 status reads
//   byte exchange: 2 nibble swaps, each 2 data writes + 3 status reads
//                  (idle check, the read that sees the line, the nibble read)
register_counts protocol_minimum(uint64_t probes, uint64_t bytes);

// Byte exchanges of one block frame of n data bytes, prefix included:
// 'G' 'T' command, 8 header bytes, n data bytes, 8 trailer bytes, checksum.
constexpr uint64_t block_frame_bytes(uint64_t n) { return n + 20; }

// Byte exchanges of blocks of at most 256 bytes covering n bytes.
uint64_t blocks_frame_bytes(uint64_t n);

class counting_cartridge {
public:
  // Installs a fresh cartridge (in the given mode) as LPT1 and selects it.
  explicit counting_cartridge(uint8_t mode);
  ~counting_cartridge();
  counting_cartridge(const counting_cartridge &) = delete;
  counting_cartridge &operator=(const counting_cartridge &) = delete;

  emulated_cartridge &cartridge() { return *cartridge_; }
  const register_counts &counts() const { return *counts_; }

private:
  std::unique_ptr<emulated_cartridge> cartridge_;
  std::shared_ptr<register_counts> counts_;
};

// Runs fn with stdout and stderr sent to /dev/null (the jobs print their
// progress lines), restoring both afterwards.
template <typename Fn> auto quietly(Fn fn);

// A scratch directory under /tmp, removed with its files at destruction.
#include "scratch_dir.h"

// Writes a file of n bytes of the tests' data pattern; returns false on failure.
bool write_pattern_file(const std::string &path, uint64_t n);

// A PS-X EXE with a body of n bytes of the pattern, loaded at text, started
// at pc.
bool write_exe_file(const std::string &path, uint64_t body, uint32_t text, uint32_t pc);

// ---- implementation of quietly ---------------------------------------------

void quiet_begin();
void quiet_end();

template <typename Fn> auto quietly(Fn fn) {
  quiet_begin();
  auto result = fn();
  quiet_end();
  return result;
}
