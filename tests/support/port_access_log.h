// SPDX-License-Identifier: GPL-2.0-or-later
// What a test sees of the port: every register access the link made through
// the installed backend, in order, and the raw I/O calls below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

enum class reg_op { data, control, status };

// One register access: a write of the data or control register with the value
// written, or a status read with the value it returned.
struct reg_access {
  reg_op op;
  uint8_t value;
  bool operator==(const reg_access &) const = default;
};
std::ostream &operator<<(std::ostream &out, const reg_access &access);

// A data-register write and the number of status reads that followed it
// before the next data write. A run of reads before the first data write is
// shown with `data` = -1.
struct data_segment {
  int data;
  size_t reads;
  bool operator==(const data_segment &) const = default;
};
std::ostream &operator<<(std::ostream &out, const data_segment &segment);

struct port_trace {
  std::vector<reg_access> accesses;

  std::vector<uint8_t> data_writes() const;
  // The value the data register was last written with, -1 if never.
  int last_data_write() const;
  std::vector<uint8_t> control_writes() const;
  size_t status_reads() const;
  std::vector<data_segment> segments() const;
  // The nibbles offered (data writes with the strobe up), in order.
  std::vector<uint8_t> offered_nibbles() const;
  // offered_nibbles() paired into bytes, high nibble first.
  std::vector<uint8_t> offered_bytes() const;
  void clear() { accesses.clear(); }
};
