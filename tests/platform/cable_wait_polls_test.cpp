// SPDX-License-Identifier: GPL-2.0-or-later
// How an end of the virtual cable decides, wait by wait, whether to poll
// before it blocks: it keeps polling while the answers come during the
// polls, stops when most waits had to block anyway, and comes back to
// polling once its probes catch the answers again.
#include <gtest/gtest.h>

#include "cable_protocol.h"

namespace {

struct wait_polls : ::testing::Test {
  void SetUp() override {
    if (cable_spin_polls() == 0) GTEST_SKIP() << "this process may run on one CPU only: no polls";
  }
  // Makes one wait that ends as given (when it polled) and returns its polls.
  unsigned wait(bool caught) {
    const unsigned polls = waits.next();
    if (polls > 0) waits.ended(caught);
    return polls;
  }
  // Waits until one polls (a probe), ending every wait as given; the count
  // of waits made, the probe included, or 0 when none polled in 1000.
  unsigned until_probe(bool caught) {
    for (unsigned made = 1; made <= 1000; ++made)
      if (wait(caught) > 0) return made;
    return 0;
  }
  cable_wait_polls waits;
};

TEST_F(wait_polls, AnswersCaughtWhilePollingKeepEveryWaitPolling) {
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(wait(true), cable_spin_polls()) << "wait " << i;
}

TEST_F(wait_polls, AShortStretchOfSlowAnswersDoesNotStopThePolling) {
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(wait(false), cable_spin_polls());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(wait(true), cable_spin_polls());
  }
}

TEST_F(wait_polls, WaitsThatMostlyBlockStopPollingAndProbeOnceInAWhile) {
  unsigned polled = 0;
  while (wait(false) > 0) ASSERT_LT(++polled, 20u) << "still polling after many blocked waits";
  EXPECT_GT(polled, 5u);
  // The wait that ended the loop was the first without polls.
  EXPECT_EQ(until_probe(false), cable_wait_polls::PROBE_EVERY - 1);
  for (int probe = 0; probe < 10; ++probe)
    EXPECT_EQ(until_probe(false), cable_wait_polls::PROBE_EVERY) << "probe " << probe;
}

TEST_F(wait_polls, ProbesThatCatchTheAnswerBringThePollingBack) {
  while (wait(false) > 0) {
  }
  unsigned probes = 0;
  do {
    ASSERT_GT(until_probe(true), 0u);
    ASSERT_LT(++probes, 20u) << "probes kept catching the answer, and polling did not come back";
  } while (wait(true) == 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(wait(true), cable_spin_polls()) << "wait " << i;
}

}  // namespace
