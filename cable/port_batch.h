// SPDX-License-Identifier: GPL-2.0-or-later
// Guarded batches: the register operations of one block frame, queued by the
// nibble link as it will make them if every handshake goes as expected, run
// one by one at the port's far end, which answers with every status value it
// read and stops at the first read that is not as expected. The link then
// makes the same operations again, and the port answers them from what the
// far end did (reads from its values, writes already made), so the link's
// logic and everything above it sees exactly the unbatched traffic; from the
// stop point on, every access is live again. docs/cable-protocol.md has the wire
// format of the virtual cable's batches.
#pragma once

#include <cstddef>
#include <cstdint>

// The operations, one tag byte each, some with a value.
constexpr uint8_t BATCH_WRITE_DATA = 'D';     // 'D' v: write the data register
constexpr uint8_t BATCH_WRITE_CONTROL = 'C';  // 'C' v: write the control register
constexpr uint8_t BATCH_READ = 'R';           // read the status register
constexpr uint8_t BATCH_READ_LOW = 'L';       // read; stop after it unless the line is low
constexpr uint8_t BATCH_READ_NIBBLE = 'N';    // 'N' n: read; stop after it unless the reply is n
// 'W' / 'w' lo hi: read until the line is high / low, at most lo + 256 * hi
// reads (0: no limit but the batch's); stop when they all miss.
constexpr uint8_t BATCH_WAIT_HIGH = 'W';
constexpr uint8_t BATCH_WAIT_LOW = 'w';

// The most operation bytes in one batch (a 256-byte block frame takes about
// 5 KiB), and the most status reads the far end makes for one: a bound on how
// long a batch keeps a stop request waiting.
constexpr size_t BATCH_OPS_MAX = 16384;
constexpr uint32_t BATCH_READS_MAX = 1u << 18;

// Why the far end stopped.
enum batch_stop : uint8_t {
  BATCH_DONE = 0,         // every operation made
  BATCH_UNEXPECTED = 1,   // a guarded read showed something else
  BATCH_OUT_OF_TIME = 2,  // a wait's budget ran out
  BATCH_READ_LIMIT = 3,   // BATCH_READS_MAX reads made
  BATCH_HUNG_UP = 4,      // the far end hung up after the last operation made
};

// The status register: the handshake line, and the reply nibble it shows
// (bits 4 to 7, bit 7 read inverted).
constexpr uint8_t BATCH_STATUS_LINE = 0x08;
constexpr uint8_t batch_reply_nibble(uint8_t status) {
  return static_cast<uint8_t>(((status ^ 0x80) >> 4) & 0x0F);
}
