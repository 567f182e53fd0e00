// SPDX-License-Identifier: GPL-2.0-or-later
// Counting wrappers for the platform calls the link makes. The linker sends
// the link's references to port_inb, port_outb and port_table_word here
// (--wrap on their mangled names) and these forward to the real ones.
#include <cstdint>

#include "raw_io.h"

namespace {
raw_io_counts counts;
}

raw_io_counts raw_io() { return counts; }

std::ostream &operator<<(std::ostream &out, const raw_io_counts &c) {
  return out << "{reads " << c.reads << ", writes " << c.writes << ", lookups " << c.lookups << '}';
}

// Symbol names are the mangled C++ names of
//   uint8_t port_inb(uint16_t), void port_outb(uint16_t, uint8_t),
//   uint16_t port_table_word(int).
extern "C" {
uint8_t __real__Z8port_inbt(uint16_t address);
void __real__Z9port_outbth(uint16_t address, uint8_t value);
uint16_t __real__Z15port_table_wordi(int n);

uint8_t __wrap__Z8port_inbt(uint16_t address) {
  ++counts.reads;
  return __real__Z8port_inbt(address);
}

void __wrap__Z9port_outbth(uint16_t address, uint8_t value) {
  ++counts.writes;
  __real__Z9port_outbth(address, value);
}

uint16_t __wrap__Z15port_table_wordi(int n) {
  ++counts.lookups;
  return __real__Z15port_table_wordi(n);
}
}
