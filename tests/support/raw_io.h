// SPDX-License-Identifier: GPL-2.0-or-later
// Counts of the link's calls into the platform layer: every port_inb and
// port_outb, whatever the address, and every lookup of the port table. Only
// in programs that link cartlink_test_raw_io, which routes those calls
// through counters (linker --wrap). Lets a test show that nothing at all
// was touched, also at addresses where no backend sits.
#pragma once

#include <cstddef>
#include <ostream>

struct raw_io_counts {
  size_t reads = 0;
  size_t writes = 0;
  size_t lookups = 0;
  bool operator==(const raw_io_counts &) const = default;
};
std::ostream &operator<<(std::ostream &out, const raw_io_counts &counts);

// The counts so far; compare two snapshots.
raw_io_counts raw_io();
