// SPDX-License-Identifier: GPL-2.0-or-later
// Wake-up, fallback, command prefix and the simple commands against scripted
// peers: which bytes go out, with which budgets, and what comes back.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cartlink.h"
#include "scripted_peer.h"
#include "test_port.h"

namespace {

using bytes = std::vector<uint8_t>;
using nibbles = std::vector<uint8_t>;
using script = std::vector<nibble_reply>;
using segments = std::vector<data_segment>;

// Makes one reply per nibble exchange, with the other members of nibble_reply left at their
// defaults. byte_replies, in contrast, makes two replies for each byte.
std::vector<nibble_reply> nibble_replies(std::initializer_list<uint8_t> ns) {
  std::vector<nibble_reply> s;
  for (uint8_t n : ns) s.push_back({n});
  return s;
}

// The cartridge's side of a good prefix, answering `reply` to the command byte.
script prefix_ok(uint8_t reply) { return byte_replies({'g', 't', reply}); }

// The port outlives the peers of a test: a test may attach several in turn, and each attach starts
// the trace anew, so counts and indexes refer to the latest peer alone.
class Connection : public ::testing::Test {
protected:
  test_port port;
};

// ---- wake-up -----------------------------------------------------------------

struct wake_case {
  const char *name;
  // Replies in the order in which the PC starts its exchanges, first for the probes and then for
  // the fallback.
  script peer;
  int16_t result;
  // Every nibble the PC offers here is a 3, as the fallback byte '3' is 0x33, so it is the length
  // of this list that tells how far the wake-up went.
  nibbles offered;
};
// gtest finds this overload by the type of its argument and prints the case's name in place of its
// raw bytes.
void PrintTo(const wake_case &c, std::ostream *out) { *out << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in ::testing::Test a
// second time, beside the one that comes with Connection.
class Wake : public Connection, public ::testing::WithParamInterface<wake_case> {};

// A probe offers the nibble 3 and succeeds on the answer 7. After three wrong answers the byte '3'
// is sent, up to twice: 'g' completes the wake-up, while 'v' asks for one more nibble 3 that must
// again be answered by 7.
TEST_P(Wake, ProbesThenFallsBack) {
  const wake_case &c = GetParam();
  scripted_peer peer(c.peer);
  port.attach(peer);
  EXPECT_EQ(cart_connect(), c.result);
  EXPECT_EQ(port.trace.offered_nibbles(), c.offered);
  // The data lines must be back at 0 after a failed wake-up as well as after a good one.
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
}

// None of these is 7, so they use up the three probes and the next reply goes to the fallback.
const script three_wrong = nibble_replies({1, 6, 15});

// The lengths of the lists add up from the steps: "FallbackVThen6ThenG" offers 3 probes, 2 nibbles
// of '3', 1 nibble after 'v' and 2 nibbles of the second '3', which makes 8. In
// "FallbackWrongTwice" the upper-case 'G' is as wrong as 'x', and there is no third attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wake,
    ::testing::Values(
        wake_case{"FirstProbe", nibble_replies({7}), 0, {3}},
        wake_case{"ThirdProbe", nibble_replies({0, 8, 7}), 0, {3, 3, 3}},
        // 'g' to the byte '3' completes at once, with no nibble step.
        wake_case{"FallbackG", three_wrong + byte_replies({'g'}), 0, {3, 3, 3, 3, 3}},
        wake_case{"FallbackVThen7",
                  three_wrong + byte_replies({'v'}) + nibble_replies({7}),
                  0,
                  {3, 3, 3, 3, 3, 3}},
        // 'v' then 6 fails the first attempt; the second starts again with '3'.
        wake_case{"FallbackVThen6ThenG",
                  three_wrong + byte_replies({'v'}) + nibble_replies({6}) + byte_replies({'g'}),
                  0,
                  {3, 3, 3, 3, 3, 3, 3, 3}},
        wake_case{"FallbackWrongTwice",
                  three_wrong + byte_replies({'x', 'G'}),
                  -1,
                  {3, 3, 3, 3, 3, 3, 3}},
        // A failed nibble after 'v' fails the attempt too.
        wake_case{"FallbackVThenSilent",
                  three_wrong + byte_replies({'v'}) + script{no_answer()} + byte_replies({'g'}),
                  0,
                  {3, 3, 3, 3, 3, 3, 3, 3}}),
    [](const auto &info) { return info.param.name; });

// A segment is a value on the data lines and the number of status reads made while it stood there.
// 0x13 is the nibble 3 with 0x10 added. The long budget of 16384 reads is given to the first probe
// and once more to the first fallback attempt; what follows each of them gets 8192.
TEST_F(Connection, WakeBudgetsAreFirstThenNormalForProbesAndFallback) {
  scripted_peer peer;  // never answers
  port.attach(peer);
  EXPECT_EQ(cart_connect(), -1);
  // The whole trace is compared, so one status read too many or too few fails the test.
  EXPECT_EQ(port.trace.segments(),
            (segments{// three one-shot probes
                      {0x13, 16384},
                      {0x00, 0},
                      {0x13, 8192},
                      {0x00, 0},
                      {0x13, 8192},
                      // fallback '3': idle check, high nibble times out; twice
                      {0x00, 1},
                      {0x13, 16384},
                      {0x00, 1},
                      {0x13, 8192},
                      {0x00, 0}}));
}

// The second attempt gets as far as the nibble after 'v' and meets silence there. That wait must
// use 8192 reads, not the 16384 of a first attempt.
TEST_F(Connection, SecondFallbackAttemptUsesTheNormalBudgetAlsoForItsNibble) {
  scripted_peer peer(three_wrong + byte_replies({'v'}) + nibble_replies({6}) + byte_replies({'v'}) +
                     script{no_answer()});
  port.attach(peer);
  EXPECT_EQ(cart_connect(), -1);
  segments s = port.trace.segments();
  // The index below would run before the start of a shorter trace.
  ASSERT_GE(s.size(), 2u);
  // The last segment is the final return to 0x00, so the wait that timed out is the one before it.
  EXPECT_EQ(s[s.size() - 2], (data_segment{0x13, 8192}));
  // Three probes, then for each attempt two nibbles of '3' and one after 'v'.
  EXPECT_EQ(peer.exchanges(), 3u + 3 + 3);
}

// ---- command prefix ------------------------------------------------------------

struct prefix_case {
  const char *name;
  script peer;
  // The reply to the command byte, or a negative code: -1 when the high nibble of a byte got no
  // answer, -2 when the low one got none. A wrong 'G' or 'T' in all three attempts gives -1 too.
  int16_t result;
  // A byte is listed once both of its nibbles have been offered, so one that fails at its high
  // nibble is missing here.
  bytes offered;
};
void PrintTo(const prefix_case &c, std::ostream *out) { *out << c.name; }

class Prefix : public Connection, public ::testing::WithParamInterface<prefix_case> {};

// 'G' must be answered by 'g' and 'T' by 't'; a wrong answer to either starts again at 'G', for
// three attempts in all. The command byte is sent once and its failure is not retried.
TEST_P(Prefix, RetriesGAndTThenSendsTheCommandByte) {
  const prefix_case &c = GetParam();
  scripted_peer peer(c.peer);
  port.attach(peer);
  // The reply is widened to 16 bits, so 0xC3 comes back as a positive number and can't be taken
  // for a failure code.
  EXPECT_EQ(cart_begin_command(0x99), c.result);
  EXPECT_EQ(port.trace.offered_bytes(), c.offered);
}

// "ThreeFailures" spends its attempts on a wrong 'G', a wrong 'T' and a wrong 'G', hence G, G, T,
// G. The last two cases differ in the silent nibble alone: 0x99 counts as offered only when its
// high nibble was answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prefix,
    ::testing::Values(
        prefix_case{"Good", prefix_ok(0xC3), 0xC3, {'G', 'T', 0x99}},
        // A wrong reply to 'G' skips that attempt's 'T'.
        prefix_case{"WrongG", byte_replies({'G'}) + prefix_ok(0), 0, {'G', 'G', 'T', 0x99}},
        prefix_case{
            "WrongT", byte_replies({'g', 'T'}) + prefix_ok(0x12), 0x12, {'G', 'T', 'G', 'T', 0x99}},
        prefix_case{"ThreeFailures", byte_replies({'x', 'g', 'x', 'x'}), -1, {'G', 'G', 'T', 'G'}},
        prefix_case{
            "CommandHighNibble", byte_replies({'g', 't'}) + script{no_answer()}, -1, {'G', 'T'}},
        prefix_case{"CommandLowNibble",
                    byte_replies({'g', 't'}) + script{{0}, no_answer()},
                    -2,
                    {'G', 'T', 0x99}}),
    [](const auto &info) { return info.param.name; });

// 'G' is 0x47, so its high nibble shows as 0x14; 'T' is 0x54 and shows as 0x15. The -1 stands for
// the status read made before anything was written to the data lines.
TEST_F(Connection, PrefixBudgetIsFirstOnlyForTheFirstG) {
  scripted_peer peer;  // never answers
  port.attach(peer);
  EXPECT_EQ(cart_begin_command(0x65), -1);
  EXPECT_EQ(
      port.trace.segments(),
      (segments{
          {-1, 1}, {0x14, 16384}, {0x00, 1}, {0x14, 8192}, {0x00, 1}, {0x14, 8192}, {0x00, 0}}));

  // 'T' of the first attempt gets the normal budget.
  scripted_peer answers_g(byte_replies({'g'}));
  // The new trace starts here. Index 5 held 0x14 in the silent run above; now that 'G' is answered
  // it holds the high nibble of 'T'.
  port.attach(answers_g);
  EXPECT_EQ(cart_begin_command(0x65), -1);
  segments s = port.trace.segments();
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s[5], (data_segment{0x15, 8192}));
}

// ---- mode, 'B' and 'U' -----------------------------------------------------------

struct command_case {
  const char *name;
  // The commands under test take no arguments, so the plain functions fit here directly.
  std::function<int16_t()> call;
  script peer;
  // For the ROM commands this is either a refusal (a reply other than 0 to the command byte) or
  // the final reply.
  int16_t result;
  bytes offered;
};
void PrintTo(const command_case &c, std::ostream *out) { *out << c.name; }

class Command : public Connection, public ::testing::WithParamInterface<command_case> {};

// A command that is taken on offers one more byte, 0x00, to fetch its answer. A refused one or a
// failed prefix must not offer it, which the list of bytes shows.
TEST_P(Command, ResultAndBytesSent) {
  const command_case &c = GetParam();
  scripted_peer peer(c.peer);
  port.attach(peer);
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(port.trace.offered_bytes(), c.offered);
}

// "RomToBufferRefused" has a final reply of 0 ready in its script, yet the result must be the 5 of
// the refusal. The mode query, in contrast, goes on after a reply of 0x11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Command,
    ::testing::Values(
        // The mode is the byte after 'e', not the reply to 'e'.
        command_case{"ModeIsTheByteAfterE",
                     cart_query_mode,
                     prefix_ok(0x11) + byte_replies({'H'}),
                     'H',
                     {'G', 'T', 'e', 0x00}},
        command_case{
            "ModePrefixFails", cart_query_mode, byte_replies({'x', 'x', 'x'}), -1, {'G', 'G', 'G'}},
        command_case{"ModeByteLowNibbleFails",
                     cart_query_mode,
                     prefix_ok(0) + script{{4}, no_answer()},
                     -2,
                     {'G', 'T', 'e', 0x00}},
        command_case{"RomToBufferDone",
                     cart_rom_to_buffer,
                     prefix_ok(0) + byte_replies({0}),
                     0,
                     {'G', 'T', 'B', 0x00}},
        command_case{"RomToBufferRefused",
                     cart_rom_to_buffer,
                     prefix_ok(5) + byte_replies({0}),
                     5,
                     {'G', 'T', 'B'}},
        command_case{"FlashStatus",
                     cart_flash_from_buffer,
                     prefix_ok(0) + byte_replies({3}),
                     3,
                     {'G', 'T', 'U', 0x00}},
        command_case{
            "FlashRefused", cart_flash_from_buffer, prefix_ok(0x80), 0x80, {'G', 'T', 'U'}},
        command_case{"FlashCommandByteFails",
                     cart_flash_from_buffer,
                     byte_replies({'g', 't'}) + script{{0}, no_answer()},
                     -2,
                     {'G', 'T', 'U'}}),
    [](const auto &info) { return info.param.name; });

TEST_F(Connection, RomCommandsAwaitTheFinalReplyWithoutLimit) {
  for (auto command : {cart_rom_to_buffer, cart_flash_from_buffer}) {
    // The final reply comes long after any 16-bit budget would have run out.
    scripted_peer peer(prefix_ok(0) + script{{0, 200000}, {0}});
    // The first nibble of the final reply comes only after 200000 status reads; the prefix before
    // it is answered without such a delay.
    port.attach(peer);
    EXPECT_EQ(command(), 0);
    EXPECT_GT(port.trace.status_reads(), 200000u);
  }
}

// A reply of 5 to the command byte and a final reply of 5 give the same result, so only the flag
// tells whether the cartridge took the command on.
TEST_F(Connection, RomCommandRefusalIsToldApartFromTheFinalReply) {
  struct rom_case {
    const char *name;
    script peer;
    int16_t result;
    bool refused;
  };
  const rom_case cases[] = {
      {"refused with 5", prefix_ok(5), 5, true},
      {"taken on, final reply 5", prefix_ok(0) + byte_replies({5}), 5, false},
      {"taken on, final reply 0", prefix_ok(0) + byte_replies({0}), 0, false},
      {"prefix fails", byte_replies({'x', 'x', 'x'}), -1, false},
  };
  for (auto command : {cart_rom_to_buffer_ex, cart_flash_from_buffer_ex}) {
    for (const rom_case &c : cases) {
      SCOPED_TRACE(c.name);
      scripted_peer peer(c.peer);
      port.attach(peer);
      // Preset to the opposite of what is expected, so a call that leaves the flag unwritten
      // fails, also when the prefix fails.
      bool refused = !c.refused;
      EXPECT_EQ(command(&refused), c.result);
      EXPECT_EQ(refused, c.refused);
    }
  }
}

TEST_F(Connection, RomCommandWaitEndsWhenTheCableCloses) {
  scripted_peer peer(prefix_ok(0));  // then never finishes
  port.attach(peer);
  // 30000 reads are more than the longest budget of 16384, so the end of the wait must come from
  // the closed cable and not from a timeout.
  port.unplug_after_reads = 30000;
  EXPECT_EQ(cart_flash_from_buffer(), -1);
  // The wait makes no further status read after the one at which the cable closed.
  EXPECT_EQ(port.trace.status_reads(), 30000u);
}

// ---- version record --------------------------------------------------------------

struct version_case {
  const char *name;
  // Sent as the fourth header byte: the number of text bytes that follow it.
  uint8_t count;
  int16_t length;  // buffer size handed over
  // The length of the whole record, 4 + count, also when the buffer held less of it.
  int16_t result;
  bool terminated;  // a 0 stored behind the text
};
void PrintTo(const version_case &c, std::ostream *out) { *out << c.name; }

class Version : public Connection, public ::testing::WithParamInterface<version_case> {};

// A short buffer limits what is stored, not what is read or what length is returned.
TEST_P(Version, ReadsTheWholeRecordAndStoresWhatFits) {
  const version_case &c = GetParam();
  bytes record = {0x01, 0x0A, 0xFF, c.count};
  for (int i = 0; i < c.count; ++i) record.push_back(static_cast<uint8_t>('a' + i % 26));
  scripted_peer peer(prefix_ok(0) + byte_replies(record));
  port.attach(peer);

  // Guard bytes behind the buffer show any store past its end.
  bytes storage(static_cast<size_t>(c.length) + 8, 0xAA);
  EXPECT_EQ(cart_read_version(storage.data(), c.length), c.result);

  // The 3 are 'G', 'T' and the command byte; after them one byte is offered for each byte of the
  // record, stored or not.
  EXPECT_EQ(port.trace.offered_bytes().size(), 3u + record.size());  // every byte read
  size_t stored = std::min(record.size(), static_cast<size_t>(c.length));
  bytes expected(record.begin(), record.begin() + static_cast<long>(stored));
  // The 0 needs a free place behind the record: with a count of 5 the record takes 9 bytes, so a
  // buffer of 9 gets no 0 and one of 10 does.
  if (c.terminated) expected.push_back(0);
  expected.resize(storage.size(), 0xAA);
  EXPECT_EQ(storage, expected);
}

// A count of 251 makes 255 bytes and leaves the last of 256 places for the 0; 252 fills the buffer
// exactly. In "BufferOfTwo" the count byte itself is not stored, yet it still gives 4 + 3 = 7.
INSTANTIATE_TEST_SUITE_P(Edges, Version,
                         ::testing::Values(version_case{"Count5Buffer256", 5, 256, 9, true},
                                           version_case{"Count0", 0, 256, 4, true},
                                           version_case{"Count5Buffer6", 5, 6, 9, false},
                                           version_case{"Count5Buffer9", 5, 9, 9, false},
                                           version_case{"Count5Buffer10", 5, 10, 9, true},
                                           version_case{"Count255Buffer256", 255, 256, 259, false},
                                           version_case{"Count252Buffer256", 252, 256, 256, false},
                                           version_case{"Count251Buffer256", 251, 256, 255, true},
                                           version_case{"BufferOfTwo", 3, 2, 7, false}),
                         [](const auto &info) { return info.param.name; });

// Without the fourth header byte the length is unknown, so its failure ends the reading with -1,
// whichever nibble was silent. The buffer still shows which: code -1 leaves 0xFF and -2 leaves
// 0xFE.
TEST_F(Connection, VersionFailuresOnlyCountInTheFourthHeaderByte) {
  struct {
    const char *name;
    script peer;
    int16_t result;
    bytes buffer;  // first bytes of the buffer afterwards
    // False where the call itself fails, since the result tells that already.
    bool damaged;  // told apart by cart_read_version_ex
  } cases[] = {
      {"FourthHeaderByte",
       prefix_ok(0) + byte_replies({1, 2, 3}) + script{no_answer()},
       -1,
       {1, 2, 3, 0xFF},
       false},
      {"FourthHeaderLowNibble",
       prefix_ok(0) + byte_replies({1, 2, 3}) + script{{0}, no_answer()},
       -1,
       {1, 2, 3, 0xFE},
       false},
      // A failed first header byte leaves 0xFF and the reading goes on.
      {"FirstHeaderByte",
       prefix_ok(0) + script{no_answer()} + byte_replies({2, 3, 2, 'o', 'k'}),
       6,
       {0xFF, 2, 3, 2, 'o', 'k', 0},
       true},
      // Text bytes that fail leave their code's low byte; the length stands.
      {"TextBytes",
       prefix_ok(0) + byte_replies({1, 2, 3, 3, 'a'}) + script{no_answer()} +
           script{{6}, no_answer()},
       7,
       {1, 2, 3, 3, 'a', 0xFF, 0xFE, 0},
       true},
      {"Whole",
       prefix_ok(0) + byte_replies({1, 2, 3, 2, 'o', 'k'}),
       6,
       {1, 2, 3, 2, 'o', 'k', 0},
       false},
      {"Prefix", byte_replies({'x', 'x', 'x'}), -1, {0x55, 0x55}, false},
  };
  for (auto &c : cases) {
    // Both forms must give the same result and the same buffer; the _ex form adds the flag.
    for (bool ex : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ex ? " (ex)" : ""));
      scripted_peer peer(c.peer);
      port.attach(peer);
      // The filler 0x55 shows in the "Prefix" case that a failed prefix stores nothing.
      bytes buffer(64, 0x55);
      // The opposite of the expected value, so the _ex form has to write the flag in each case.
      bool damaged = !c.damaged;
      const int16_t length = static_cast<int16_t>(buffer.size());
      EXPECT_EQ(ex ? cart_read_version_ex(buffer.data(), length, &damaged)
                   : cart_read_version(buffer.data(), length),
                c.result);
      EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.buffer.size())),
                c.buffer);
      if (ex) {
        EXPECT_EQ(damaged, c.damaged);
      }
    }
  }
}

}  // namespace
