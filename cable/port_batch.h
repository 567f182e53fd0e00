// SPDX-License-Identifier: GPL-2.0-or-later
// Guarded batches: the register operations of one block frame (or, where the
// far end runs them, of several), queued by the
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

#include "cable_protocol.h"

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

// Batches of several block frames (asked for with CABLE_FRAMES_PROBE): the
// reads of a block's data and of its checksum byte. The far end adds each
// data byte to the frame's sum (its high nibble times 16, its low nibble) and
// stops after a checksum nibble that disagrees with the sum's; after the
// low nibble the sum begins again at 0. So a block whose checksum is bad is
// the last one the far end makes, as the tool then tries it again.
constexpr uint8_t BATCH_READ_SUM_HIGH = 'H';  // read; add the reply nibble times 16
constexpr uint8_t BATCH_READ_SUM_LOW = 'h';   // read; add the reply nibble
constexpr uint8_t BATCH_READ_CHECK_HIGH =
    'K';  // read; stop after it unless it is the sum's high nibble
constexpr uint8_t BATCH_READ_CHECK_LOW = 'k';  // the same with the low nibble; the sum starts again

// The most operation bytes in one batch (a 256-byte block frame takes about
// 5 KiB), and the most status reads the far end makes for one: a bound on how
// long a batch keeps a stop request waiting.
constexpr size_t BATCH_OPS_MAX = 16384;
constexpr uint32_t BATCH_READS_MAX = 1u << 18;
// With batches of several frames: the most operation bytes (what the size's
// two bytes hold), and the most block frames the link queues in one.
constexpr size_t BATCH_FRAMES_OPS_MAX = 65535;
constexpr int BATCH_FRAMES_MAX = 16;

// Why the far end stopped.
enum batch_stop : uint8_t {
  BATCH_DONE = 0,         // every operation made
  BATCH_UNEXPECTED = 1,   // a guarded read showed something else
  BATCH_OUT_OF_TIME = 2,  // a wait's budget ran out
  BATCH_READ_LIMIT = 3,   // BATCH_READS_MAX reads made
  BATCH_HUNG_UP = 4,      // the far end hung up after the last operation made
  // The answer to CABLE_FRAMES_PROBE of a far end that runs batches of
  // several frames (nothing made, no writes, no runs).
  BATCH_FRAMES_YES = 0x46,
};

// The status register: the handshake line, and the reply nibble it shows
// (bits 4 to 7, bit 7 read inverted).
constexpr uint8_t BATCH_STATUS_LINE = 0x08;
constexpr uint8_t batch_reply_nibble(uint8_t status) {
  return static_cast<uint8_t>(((status ^ 0x80) >> 4) & 0x0F);
}

// What the far end did in the last batch, as the accesses that follow it are
// answered: the writes it made (each write of the replay is one of them),
// then its status values, read run by run from its answer (value, count:
// CABLE_BATCH_RUN_SIZE bytes each). The backend that ran the batch holds it;
// where nothing stands between the link and that backend (no trace), the
// link answers its accesses from it directly, and the backend finds it as
// far used as the link left it.
struct batch_replay {
  uint32_t writes = 0;            // writes made by the far end, not yet answered
  const uint8_t *runs = nullptr;  // the runs not yet begun
  const uint8_t *runs_end = nullptr;
  uint32_t left = 0;       // reads left of the run being answered
  uint8_t value = 0;       // its value
  bool cut_short = false;  // the far end stopped before the batch's last operation

  // Whether any answer is left.
  bool pending() const { return writes > 0 || left > 0 || runs < runs_end; }

  // An access answered from the batch: a write already made (false once
  // there is none left), or a read's value (-1 once there is none left).
  bool take_write() {
    if (writes == 0) return false;
    --writes;
    return true;
  }
  int take_read() {
    while (left == 0) {
      if (runs >= runs_end) return -1;
      value = runs[0];
      left = cable_get32(runs + 1);
      runs += CABLE_BATCH_RUN_SIZE;
    }
    --left;
    return value;
  }
};

// What a port keeps of a batch's answers: those its accesses are answered
// from, and those set aside between two frames of the batch (every access
// live meanwhile).
struct batch_answers {
  batch_replay replay;
  batch_replay parked;

  // An answer as the far end sends it, its head and then its runs, whole.
  void take(const uint8_t *answer) {
    clear();
    replay.writes = cable_get32(answer + 1);
    replay.runs = answer + CABLE_BATCH_ANSWER_HEAD;
    replay.runs_end = replay.runs + size_t{cable_get32(answer + 5)} * CABLE_BATCH_RUN_SIZE;
    replay.cut_short = answer[0] != BATCH_DONE;
  }
  void clear() { replay = parked = batch_replay{}; }
  // Whether answers are left, set aside or not, and whether they end
  // before the batch's end.
  bool left(bool *cut_short) const {
    const batch_replay &answers = parked.pending() ? parked : replay;
    *cut_short = answers.cut_short;
    return answers.pending();
  }
  void park(bool aside) {
    if (aside && replay.pending()) {
      parked = replay;
      replay = batch_replay{};
    } else if (!aside && parked.pending()) {
      replay = parked;
      parked = batch_replay{};
    }
  }
};
