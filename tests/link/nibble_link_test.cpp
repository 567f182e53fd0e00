// SPDX-License-Identifier: GPL-2.0-or-later
// The nibble link against the recording port and scripted peers: register
// traffic, budgets counted in status reads, failure codes, and the ways out
// of a wait (stop request, closed cable).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "cartlink.h"
#include "raw_io.h"
#include "scripted_peer.h"
#include "test_port.h"

namespace {

using bytes = std::vector<uint8_t>;
using segments = std::vector<data_segment>;

class NibbleLink : public ::testing::Test {
protected:
  test_port port;
};

// ---- port lookup and selection ---------------------------------------------

TEST_F(NibbleLink, BaseAddressOutsideOneToFourIsZeroWithoutLookingAnythingUp) {
  scripted_peer peer;
  for (int n = 1; n <= 4; ++n) port.install(peer, n, static_cast<uint16_t>(0x100 * n));
  for (int16_t n : {0, 5, -48, 256, -32768}) {
    raw_io_counts before = raw_io();
    EXPECT_EQ(lpt_base_address(n), 0) << "LPT" << n;
    EXPECT_EQ(raw_io(), before) << "LPT" << n;
  }
}

TEST_F(NibbleLink, BaseAddressIsTheTableWordOfThatPortAlsoWhenZero) {
  scripted_peer peer;
  // Entries 1 and 3 are absent (an empty setting names no port at all).
  setenv("CARTLINK_LPT1", "", 1);
  setenv("CARTLINK_LPT3", "", 1);
  port.install(peer, 2, 0x278);
  port.install(peer, 4, 0x2BC);
  EXPECT_EQ(lpt_base_address(1), 0);
  EXPECT_EQ(lpt_base_address(2), 0x278);
  EXPECT_EQ(lpt_base_address(3), 0);
  EXPECT_EQ(lpt_base_address(4), 0x2BC);
  unsetenv("CARTLINK_LPT1");
  unsetenv("CARTLINK_LPT3");
  // Lookup touches no register.
  EXPECT_TRUE(port.trace.accesses.empty());
}

TEST_F(NibbleLink, SelectingWritesControlThenDataAndReturnsThePreviousBase) {
  scripted_peer peer;
  port.install(peer);
  EXPECT_EQ(link_select_port(test_port::base), 0);
  EXPECT_EQ(link_port_base, test_port::base);
  EXPECT_EQ(port.trace.accesses,
            (std::vector<reg_access>{{reg_op::control, 0x00}, {reg_op::data, 0x00}}));

  port.trace.clear();
  raw_io_counts before = raw_io();
  EXPECT_EQ(link_select_port(0), test_port::base);
  EXPECT_EQ(link_port_base, 0);
  EXPECT_EQ(raw_io(), before);
  EXPECT_TRUE(port.trace.accesses.empty());
  EXPECT_EQ(link_select_port(test_port::base), 0);
}

// ---- byte swaps on the wire --------------------------------------------------

struct idle_check_case {
  const char *name;
  unsigned fall_late;  // of the high nibble's reply
  bytes data;
  segments trace;
};
void PrintTo(const idle_check_case &c, std::ostream *out) { *out << c.name; }

class ByteSwapIdleCheck : public NibbleLink,
                          public ::testing::WithParamInterface<idle_check_case> {};

TEST_P(ByteSwapIdleCheck, WritesStrobeAndIdleInOrder) {
  const idle_check_case &c = GetParam();
  scripted_peer peer({{6, 0, c.fall_late}, {7}});
  port.attach(peer);
  EXPECT_EQ(link_swap_byte(0x47, LINK_TIMEOUT), 0x67);
  EXPECT_EQ(port.trace.data_writes(), c.data);
  EXPECT_EQ(port.trace.segments(), c.trace);
  EXPECT_TRUE(port.trace.control_writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteSwapIdleCheck,
    ::testing::Values(
        // Idle check, strobe; wait read + reply read; idle check of the low nibble...
        idle_check_case{"LineAlreadyLow",
                        0,
                        {0x14, 0x00, 0x17, 0x00},
                        {{-1, 1}, {0x14, 2}, {0x00, 1}, {0x17, 2}, {0x00, 0}}},
        // ...or the line is still high at that check: one more 0x00, then the wait.
        idle_check_case{"LineStillHigh",
                        3,
                        {0x14, 0x00, 0x00, 0x17, 0x00},
                        {{-1, 1}, {0x14, 2}, {0x00, 1}, {0x00, 3}, {0x17, 2}, {0x00, 0}}}),
    [](const auto &info) { return info.param.name; });

TEST_F(NibbleLink, ReplyNibbleComesFromTheStatusReadAfterTheLineRose) {
  struct {
    uint8_t status;
    int16_t nibble;
  } cases[] = {{0xF8, 7}, {0x78, 15}, {0x08, 8}, {0x8F, 0}, {0x38, 11}};
  for (auto c : cases) {
    constant_peer peer(c.status);
    port.attach(peer);
    EXPECT_EQ(link_get_nibble(1), c.nibble) << std::hex << int(c.status);
    EXPECT_EQ(port.trace.status_reads(), 2u);
    EXPECT_TRUE(port.trace.data_writes().empty());  // a bare get leaves the lines alone
  }
}

TEST_F(NibbleLink, TheReplyIsTakenFromTheSecondReadNotTheOneThatSawTheLineRise) {
  // A peer whose reply lines change between the read that sees the line rise
  // and the next read: the link must report the later value.
  class changing_peer : public cable_peer {
  public:
    void on_data(uint8_t) override {}
    void on_control(uint8_t) override {}
    uint8_t on_status_read() override { return reads++ == 0 ? status_raised(2) : status_raised(9); }
    int reads = 0;
  } peer;
  port.attach(peer);
  EXPECT_EQ(link_get_nibble(LINK_TIMEOUT), 9);
}

TEST_F(NibbleLink, SwapWordOffersTheLowSixteenBitsHighDigitFirst) {
  struct {
    uint32_t value;
    uint8_t reply_hi, reply_lo;
    int32_t result;
  } cases[] = {
      {0xDEAD1234, 0xFF, 0xFF, 65535},
      {0x0000ABCD, 0x80, 0x00, 0x8000},
      {0xFFFF0000, 0x00, 0x01, 1},
  };
  for (auto c : cases) {
    scripted_peer peer(byte_replies({c.reply_hi, c.reply_lo}));
    port.attach(peer);
    EXPECT_EQ(link_swap_word(c.value, LINK_TIMEOUT), c.result);
    bytes expected = {uint8_t((c.value >> 12) & 0xF), uint8_t((c.value >> 8) & 0xF),
                      uint8_t((c.value >> 4) & 0xF), uint8_t(c.value & 0xF)};
    EXPECT_EQ(port.trace.offered_nibbles(), expected) << std::hex << c.value;
  }
}

// ---- budgets -------------------------------------------------------------------

struct get_budget_case {
  uint16_t budget;
  unsigned rise_late;
  int16_t result;
  size_t reads;
};
void PrintTo(const get_budget_case &c, std::ostream *out) {
  *out << "budget " << c.budget << ", " << c.rise_late << " reads late";
}

class GetNibbleBudget : public NibbleLink, public ::testing::WithParamInterface<get_budget_case> {};

TEST_P(GetNibbleBudget, ReadsAtMostBudgetPlusOne) {
  const get_budget_case &c = GetParam();
  scripted_peer peer({{0xA, c.rise_late}});
  port.attach(peer);
  EXPECT_EQ(link_probe_nibble(5, c.budget), c.result);
  EXPECT_EQ(port.trace.status_reads(), c.reads);
  EXPECT_EQ(port.trace.data_writes(), (bytes{0x15, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Edges, GetNibbleBudget,
                         ::testing::Values(get_budget_case{1, 0, 0xA, 2},  // wait read + reply read
                                           get_budget_case{1, 1, -1, 1},
                                           get_budget_case{7, 6, 0xA, 8},
                                           get_budget_case{7, 7, -1, 7},
                                           get_budget_case{LINK_TIMEOUT, 8191, 0xA, 8193},
                                           get_budget_case{LINK_TIMEOUT, 8192, -1, 8192},
                                           get_budget_case{LINK_TIMEOUT_FIRST, 16383, 0xA, 16385},
                                           get_budget_case{LINK_TIMEOUT_FIRST, 16384, -1, 16384}));

struct put_budget_case {
  const char *name;
  bool raised;    // the line is high when put_nibble starts
  unsigned fall;  // it falls this many reads late
  int16_t result;
  bytes data;
  size_t reads;
};
void PrintTo(const put_budget_case &c, std::ostream *out) { *out << c.name; }

class PutNibbleBudget : public NibbleLink, public ::testing::WithParamInterface<put_budget_case> {};

TEST_P(PutNibbleBudget, WaitsForTheLineToFallBeforeOffering) {
  const put_budget_case &c = GetParam();
  constexpr uint16_t budget = 6;
  scripted_peer peer;
  if (c.raised) peer.start_raised(4, c.fall);
  port.attach(peer);
  EXPECT_EQ(link_put_nibble(0xC, budget), c.result);
  EXPECT_EQ(port.trace.data_writes(), c.data);
  EXPECT_EQ(port.trace.status_reads(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PutNibbleBudget,
    ::testing::Values(put_budget_case{"LineLow", false, 0, 0, {0x1C}, 1},
                      // idle check + 6 wait reads, the 6th shows the line low
                      put_budget_case{"FallsOnLastRead", true, 6, 0, {0x00, 0x1C}, 7},
                      put_budget_case{"FallsTooLate", true, 7, -1, {0x00}, 7},
                      put_budget_case{"NeverFalls", true, scripted_peer::never, -1, {0x00}, 7}),
    [](const auto &info) { return info.param.name; });

// ---- failures ------------------------------------------------------------------

TEST_F(NibbleLink, ByteAndWordStopAtTheFirstFailedNibbleAndReportItsPlace) {
  // The peer answers every nibble but the one at `silent`.
  struct {
    int width;  // 8 or 16
    size_t silent;
    int32_t result;
  } cases[] = {
      {8, 0, -1}, {8, 1, -2}, {16, 0, -1}, {16, 1, -2}, {16, 2, -3}, {16, 3, -4},
  };
  for (auto c : cases) {
    std::vector<nibble_reply> script(4, nibble_reply{0x5});
    script[c.silent] = no_answer();
    scripted_peer peer(script);
    port.attach(peer);
    int32_t result =
        c.width == 8 ? link_swap_byte(0xA5, LINK_TIMEOUT) : link_swap_word(0xA5C3, LINK_TIMEOUT);
    SCOPED_TRACE(testing::Message() << c.width << "-bit, nibble " << c.silent);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(peer.exchanges(), c.silent + 1);      // nothing offered after the failure
    EXPECT_EQ(port.trace.last_data_write(), 0x00);  // left idle
  }
}

// ---- ways out of a wait --------------------------------------------------------

void request_stop_on_signal(int) { link_request_stop(); }

TEST_F(NibbleLink, StopRequestEndsBoundedAndUnboundedWaitsBeforeTheNextRead) {
  // The stop comes from a real signal handler, raised after the 10th read.
  struct sigaction action = {}, old = {};
  action.sa_handler = request_stop_on_signal;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  for (uint16_t budget : {LINK_TIMEOUT, uint16_t{0}}) {
    scripted_peer peer;  // never answers
    port.attach(peer);
    port.after_status_read = [](size_t reads) {
      if (reads == 10) std::raise(SIGUSR1);
    };
    EXPECT_EQ(link_swap_byte(0x3C, budget), -1) << "budget " << budget;
    EXPECT_EQ(port.trace.status_reads(), 10u) << "budget " << budget;
    EXPECT_EQ(port.trace.data_writes(), (bytes{0x13, 0x00})) << "budget " << budget;
    EXPECT_TRUE(link_stop_requested());
    link_clear_stop();
    port.after_status_read = nullptr;
  }
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(NibbleLink, StopRequestedBeforehandOffersNothingAndReadsNothing) {
  scripted_peer peer(std::vector<nibble_reply>{{7}});
  port.attach(peer);
  link_request_stop();
  EXPECT_EQ(link_probe_nibble(3, LINK_TIMEOUT), -1);
  EXPECT_EQ(link_put_nibble(3, LINK_TIMEOUT), -1);
  EXPECT_EQ(link_swap_byte(0x47, LINK_TIMEOUT), -1);
  EXPECT_EQ(link_get_nibble(0), -1);
  EXPECT_EQ(cart_connect(), -1);
  // The port stays idle: no strobe goes up, no status is read.
  EXPECT_TRUE(port.trace.accesses.empty());

  // Once cleared, the link works again.
  link_clear_stop();
  EXPECT_FALSE(link_stop_requested());
  scripted_peer answering(std::vector<nibble_reply>{{7}});
  port.attach(answering);
  EXPECT_EQ(link_probe_nibble(3, LINK_TIMEOUT), 7);
}

TEST_F(NibbleLink, UnboundedWaitLastsUntilThePeerMovesItsLine) {
  // Far longer than any 16-bit budget.
  scripted_peer peer({{0x6, 70000}, {0x9, 0, 70000}, {0x1}});
  port.attach(peer);
  EXPECT_EQ(link_swap_byte(0x00, 0), 0x69);
  EXPECT_EQ(link_swap_nibble(0x0, 0), 0x1);
  // idle + 70001 + reply, idle + 1 + reply, 70001 idle-wait + ...
  EXPECT_EQ(port.trace.segments(), (segments{{-1, 1},
                                             {0x10, 70002},
                                             {0x00, 1},
                                             {0x10, 2},
                                             {0x00, 1},
                                             {0x00, 70000},
                                             {0x10, 2},
                                             {0x00, 0}}));
}

TEST_F(NibbleLink, UnboundedWaitEndsWhenTheCableIsUnplugged) {
  scripted_peer peer;  // never answers
  port.attach(peer);
  port.unplug_after_reads = 100000;
  EXPECT_EQ(link_swap_byte(0x00, 0), -1);
  EXPECT_EQ(port.trace.status_reads(), 100000u);
  ASSERT_FALSE(port.trace.accesses.empty());
  EXPECT_EQ(port.trace.accesses.back(), (reg_access{reg_op::data, 0x00}));
}

TEST_F(NibbleLink, BoundedWaitOnAnUnpluggedCableJustRunsOutOfBudget) {
  scripted_peer peer(std::vector<nibble_reply>{{7}});
  port.attach(peer);
  port.unplug_after_reads = 0;
  EXPECT_EQ(link_probe_nibble(3, 40), -1);
  EXPECT_EQ(port.trace.status_reads(), 40u);
}

}  // namespace
