// SPDX-License-Identifier: GPL-2.0-or-later
// The handshake line as the PC's status reads see it: changes made late
// show at their read, in the order they were made, however many wait.
#include <gtest/gtest.h>

#include "handshake_line.h"

namespace {

struct shown_at {
  uint8_t nibble;
  bool up;
};

// Reads the line once per expected status, in turn.
void expect_reads(handshake_line &line, const std::vector<shown_at> &expected) {
  for (const shown_at &e : expected) {
    const uint64_t read = line.reads() + 1;
    EXPECT_EQ(line.read(), status_byte(e.nibble, e.up)) << "read " << read;
  }
}

TEST(HandshakeLine, ManyWaitingChangesShowInOrderAtTheirReads) {
  handshake_line line;
  // Seven changes waiting at once, made before any read: a change is never
  // made before the one queued ahead of it.
  line.raise(1, 2);  // read 3
  line.lower(3);     // read 4
  line.raise(2, 5);  // read 6
  line.lower(0);     // read 6 too, after the raise
  line.raise(3, 7);  // read 8
  line.lower(1);     // read 8 too
  line.raise(4, 9);  // read 10
  expect_reads(line, {{0, false},
                      {0, false},
                      {1, true},
                      {1, false},
                      {1, false},
                      {2, false},
                      {2, false},
                      {3, false},
                      {3, false},
                      {4, true},
                      {4, true}});

  // Once all have been made, new changes count from the read they are made at.
  line.raise(6, 0);
  line.lower(2);
  expect_reads(line, {{6, true}, {6, true}, {6, false}});
  line.raise(7, 4);
  expect_reads(line, {{6, false}, {6, false}});
  line.lower(0);  // due with the raise still waiting: it comes right after it
  expect_reads(line, {{6, false}, {6, false}, {7, false}, {7, false}});
}

TEST(HandshakeLine, ResetDropsWhatIsWaiting) {
  handshake_line line;
  line.raise(5, 0);
  line.raise(9, 3);
  expect_reads(line, {{5, true}});
  line.reset();
  expect_reads(line, {{0, false}, {0, false}, {0, false}, {0, false}, {0, false}});
  line.raise(2, 0);
  expect_reads(line, {{2, true}});
}

}  // namespace
