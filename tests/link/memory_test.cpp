// SPDX-License-Identifier: GPL-2.0-or-later
// Block read, block write and execute frames against scripted peers: the
// exact bytes after the prefix, the checksum, and where a failure counts.
#include <gtest/gtest.h>

#include <vector>

#include "cartlink.h"
#include "scripted_peer.h"
#include "test_port.h"

namespace {

using bytes = std::vector<uint8_t>;
using script = std::vector<nibble_reply>;

// 'G', 'T' and the command byte.
constexpr size_t PREFIX_BYTES = 3;
// Four address bytes, a zero word of two bytes and two length bytes.
constexpr size_t HEADER_BYTES = 8;
// Zero bytes between the data and the byte that fetches the checksum.
constexpr size_t TRAILER_BYTES = 8;

// The reply 0x5A to the command byte is not 0, and the frames must go on all the same: here it is
// no refusal, as it would be for the ROM commands.
script prefix_ok() { return byte_replies({'g', 't', 0x5A}); }

bytes header(uint32_t address, uint16_t length) {
  return {
      uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0, 0,
      uint8_t(length >> 8),   uint8_t(length)};
}

// The bytes the PC sends after the prefix for a block frame.
bytes block_frame(uint32_t address, const bytes &data) {
  // An empty block still has its header, with a length of 0, and its trailer.
  bytes frame = header(address, static_cast<uint16_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  // The one more 0x00 is offered to fetch the checksum, which makes the frame 8 + n + 8 + 1 = n +
  // 17 bytes long.
  frame.insert(frame.end(), TRAILER_BYTES + 1, 0x00);
  return frame;
}

bytes after_prefix(const port_trace &trace) {
  bytes all = trace.offered_bytes();
  // Returns nothing for a trace that ended inside the prefix, where begin() + PREFIX_BYTES would
  // lie past the end.
  if (all.size() < PREFIX_BYTES) return {};
  return bytes(all.begin() + PREFIX_BYTES, all.end());
}

// A peer for a block frame: 'g' 't', then `replies` for the header, the
// data, the trailer, and `checksum` last.
script block_peer(const bytes &header_replies, const bytes &data, uint8_t checksum) {
  bytes replies = header_replies;
  replies.insert(replies.end(), data.begin(), data.end());
  // The trailer's replies are not 0, so adding them to the sum or storing them as data would show.
  replies.insert(replies.end(), TRAILER_BYTES, 0xEE);
  replies.push_back(checksum);
  return prefix_ok() + byte_replies(replies);
}

// A mix of low and high values that has nothing to do with the header sent, as these replies carry
// no meaning.
const bytes any_header = {0xFF, 0x00, 0x12, 0x34, 0x80, 0x00, 0xFF, 0xFF};

class Memory : public ::testing::Test {
protected:
  test_port port;
};

// ---- good frames ------------------------------------------------------------------

struct block_case {
  const char *name;
  uint32_t address;
  bytes data;
  uint8_t checksum;  // what the cartridge answers
  // 0 when the checksum agrees with the PC's own sum, 1 when the frame went through but the sums
  // differ.
  int16_t result;
};
void PrintTo(const block_case &c, std::ostream *out) { *out << c.name; }

// 7 is odd, so 256 bytes in a row are all different, and a byte that is lost or lands in the wrong
// place shows.
bytes counting(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// The low 8 bits of the sum: 0xFF + 0x02 is 0x101 and gives 0x01.
uint8_t sum_of(const bytes &b) {
  unsigned s = 0;
  for (uint8_t v : b) s += v;
  return static_cast<uint8_t>(s);
}

// Reading and writing share this table. An empty block has the sum 0, so the answer 0x05 must be
// reported as a mismatch even though no data moved.
const block_case block_cases[] = {
    {"Block256", 0x80010000, counting(256), sum_of(counting(256)), 0},
    {"SumWrapsModulo256", 0x1F800000, {0xFF, 0x02}, 0x01, 0},
    {"WrongSum", 0x1F800000, {0xFF, 0x02}, 0x02, 1},
    {"Mismatch", 0xA0000000, {1, 2, 3}, 7, 1},
    {"EmptyBlock", 0x80000000, {}, 0x00, 0},
    {"EmptyBlockMismatch", 0x80000000, {}, 0x05, 1},
    {"LastByteOfAddressSpace", 0xFFFFFFFF, {0x80}, 0x80, 0},
};

class BlockRead : public Memory, public ::testing::WithParamInterface<block_case> {};

// A read offers 0x00 for each data byte and takes the reply as the data. A wrong checksum changes
// only the result: the bytes received stay in the buffer.
TEST_P(BlockRead, FrameIsNPlus17BytesAndDataLandsInTheBuffer) {
  const block_case &c = GetParam();
  scripted_peer peer(block_peer(any_header, c.data, c.checksum));
  port.attach(peer);
  // Four bytes more than the block, to show a store past its end.
  bytes buffer(c.data.size() + 4, 0xAA);
  EXPECT_EQ(cart_read_memory(buffer.data(), static_cast<int16_t>(c.data.size()), c.address),
            c.result);
  bytes all = port.trace.offered_bytes();
  ASSERT_GE(all.size(), PREFIX_BYTES);
  EXPECT_EQ(bytes(all.begin(), all.begin() + PREFIX_BYTES), (bytes{'G', 'T', 0x01}));
  bytes sent = after_prefix(port.trace);
  EXPECT_EQ(sent.size(), c.data.size() + 17);
  EXPECT_EQ(sent, block_frame(c.address, bytes(c.data.size(), 0x00)));
  bytes expected = c.data;
  expected.resize(buffer.size(), 0xAA);  // the buffer's tail is untouched
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRead, ::testing::ValuesIn(block_cases),
                         [](const auto &info) { return info.param.name; });

class BlockWrite : public Memory, public ::testing::WithParamInterface<block_case> {};

// For the data {0xFF, 0x02} the replies are 0x00 and 0xFD, which add up to 0xFD, while the sum of
// what was sent is 0x01. The two can't be mixed up unnoticed.
TEST_P(BlockWrite, SendsTheDataAndSumsWhatWasSentNotTheReplies) {
  const block_case &c = GetParam();
  // The cartridge answers each data byte with its complement: never summed.
  bytes replies;
  for (uint8_t v : c.data) replies.push_back(static_cast<uint8_t>(~v));
  scripted_peer peer(block_peer(any_header, replies, c.checksum));
  port.attach(peer);
  const bytes data = c.data;
  EXPECT_EQ(cart_write_memory(data.data(), static_cast<int16_t>(data.size()), c.address), c.result);
  EXPECT_EQ(port.trace.offered_bytes()[2], 0x02);
  EXPECT_EQ(after_prefix(port.trace), block_frame(c.address, c.data));
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockWrite, ::testing::ValuesIn(block_cases),
                         [](const auto &info) { return info.param.name; });

TEST_F(Memory, HeaderIsBigEndianAddressZeroWordAndLength) {
  // Checks the helper against bytes written out by hand, since the other block tests build the
  // frame they expect with it.
  EXPECT_EQ(header(0x80010000, 256), (bytes{0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
  scripted_peer peer(block_peer(any_header, bytes(256, 0), 0));
  port.attach(peer);
  bytes buffer(256);
  EXPECT_EQ(cart_read_memory(buffer.data(), 256, 0x80010000), 0);
  bytes sent = after_prefix(port.trace);
  ASSERT_GE(sent.size(), HEADER_BYTES);
  EXPECT_EQ(bytes(sent.begin(), sent.begin() + HEADER_BYTES),
            (bytes{0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

// Execute has no zero word, length, trailer or checksum. It succeeds once all four address bytes
// are answered, whatever the replies are.
TEST_F(Memory, ExecuteSendsFourAddressBytesAfterThePrefix) {
  scripted_peer peer(prefix_ok() + byte_replies({0xFF, 0xFF, 0x00, 0x00}));
  port.attach(peer);
  EXPECT_EQ(cart_execute(0x801F0010), 0);
  EXPECT_EQ(port.trace.offered_bytes(), (bytes{'G', 'T', 'X', 0x80, 0x1F, 0x00, 0x10}));
  EXPECT_EQ(port.trace.last_data_write(), 0x00);
}

// ---- failures -----------------------------------------------------------------------

// Positions in the nibble stream of a block frame of `n` data bytes.
constexpr size_t prefix_nibbles = 2 * PREFIX_BYTES;
// Two nibbles for each of the 3 prefix bytes put the header at exchange 6, counted from 0.
constexpr size_t header_nibble(size_t k) { return prefix_nibbles + k; }  // k in 0..15
// The 16 header nibbles end at 22, so data byte 2 starts at 26.
constexpr size_t data_nibble(size_t i) { return header_nibble(16) + 2 * i; }
constexpr size_t trailer_nibble(size_t n, size_t k) { return data_nibble(n) + k; }
// With 4 data bytes the trailer starts at 30 and the checksum at 46.
constexpr size_t checksum_nibble(size_t n) { return trailer_nibble(n, 16); }

struct failure_case {
  const char *name;
  size_t silent;  // nibble exchange that gets no answer
  // Tells which nibble of its unit was silent: -1 or -2 within a byte, -1 to -4 within a 16-bit
  // word. Header and trailer go out as words, so header nibble 9, the second of its word, gives
  // -2.
  int16_t result;
  // One more than the silent position, as nothing may be offered after the failure.
  size_t offered;  // nibbles the PC offers in all
};
void PrintTo(const failure_case &c, std::ostream *out) { *out << c.name; }

constexpr size_t N = 4;  // data bytes in the failure frames
// 48 exchanges: 3 + 8 + 4 + 8 + 1 bytes of two nibbles each.
constexpr size_t FULL = checksum_nibble(N) + 2;

class BlockFailure : public Memory, public ::testing::WithParamInterface<failure_case> {};

// Reads and writes share the frame's layout, so one silent position must give the same code and
// the same count of exchanges in both.
TEST_P(BlockFailure, AnyFailedExchangeEndsTheFrame) {
  const failure_case &c = GetParam();
  const bytes data = {0x10, 0x20, 0x30, 0x40};
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    script s = block_peer(any_header, data, sum_of(data));
    // Makes sure that the position helpers and the script agree; otherwise the silence below would
    // land in another part of the frame.
    ASSERT_EQ(s.size(), FULL);
    // Inserted, not put in place of a reply: the good replies behind it are still there, so a
    // frame that wrongly went on would be answered and counted.
    s.insert(s.begin() + static_cast<long>(c.silent), no_answer());
    scripted_peer peer(s);
    port.attach(peer);
    bytes buffer(N, 0xAA);
    int16_t result = write ? cart_write_memory(data.data(), N, 0x80010000)
                           : cart_read_memory(buffer.data(), N, 0x80010000);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(peer.exchanges(), c.offered);
    EXPECT_EQ(port.trace.last_data_write(), 0x00);
  }
}

// A failed nibble drops the rest of its byte or word; the peer's script moves
// on with the next exchange the PC starts.
INSTANTIATE_TEST_SUITE_P(
    Places, BlockFailure,
    ::testing::Values(failure_case{"CommandByte", 4, -1, 5},
                      failure_case{"FirstAddressWord0", header_nibble(0), -1, header_nibble(0) + 1},
                      failure_case{"FirstAddressWord1", header_nibble(1), -2, header_nibble(1) + 1},
                      failure_case{"FirstAddressWord2", header_nibble(2), -3, header_nibble(2) + 1},
                      failure_case{"FirstAddressWord3", header_nibble(3), -4, header_nibble(3) + 1},
                      // The replies to the other header words carry nothing, but a failure
                      // there ends the frame too: the cartridge would be out of step.
                      failure_case{"SecondAddressWord", header_nibble(4), -1, header_nibble(4) + 1},
                      failure_case{"ZeroWord", header_nibble(9), -2, header_nibble(9) + 1},
                      failure_case{"LengthWord", header_nibble(15), -4, header_nibble(15) + 1},
                      failure_case{"DataByteHigh", data_nibble(2), -1, data_nibble(2) + 1},
                      failure_case{"DataByteLow", data_nibble(2) + 1, -2, data_nibble(2) + 2},
                      failure_case{"Trailer", trailer_nibble(N, 0), -1, trailer_nibble(N, 0) + 1},
                      failure_case{"TrailerLastWord", trailer_nibble(N, 14), -3,
                                   trailer_nibble(N, 14) + 1},
                      failure_case{"ChecksumHigh", checksum_nibble(N), -1, FULL - 1},
                      failure_case{"ChecksumLow", checksum_nibble(N) + 1, -2, FULL}),
    [](const auto &info) { return info.param.name; });

TEST_F(Memory, ReadFailureKeepsTheBytesReceivedAndLeavesTheRest) {
  const bytes data = {0x10, 0x20, 0x30, 0x40};
  script s = block_peer(any_header, data, sum_of(data));
  // Silence at the high nibble of the third data byte, after two whole bytes.
  s.insert(s.begin() + static_cast<long>(data_nibble(2)), no_answer());
  scripted_peer peer(s);
  port.attach(peer);
  bytes buffer(N, 0xAA);
  EXPECT_EQ(cart_read_memory(buffer.data(), N, 0), -1);
  // Bytes are stored as they arrive, and the failed one is not stored at all, unlike in the
  // version record, where its code leaves a mark.
  EXPECT_EQ(buffer, (bytes{0x10, 0x20, 0xAA, 0xAA}));
}

// Replies of 0xFF make header words of 0xFFFF, which is -1 when taken as a signed 16-bit value.
// Such a word must not pass for a failed exchange.
TEST_F(Memory, AnyHeaderReplyLetsTheFrameGoOn) {
  for (uint8_t reply : {0x00, 0x7F, 0x80, 0xFF}) {
    scripted_peer peer(block_peer(bytes(HEADER_BYTES, reply), {9}, 9));
    port.attach(peer);
    uint8_t byte = 0;
    EXPECT_EQ(cart_read_memory(&byte, 1, 0x80010000), 0) << int(reply);
    EXPECT_EQ(byte, 9);
  }
}

// The address goes out as two words, so the codes start again at -1 with the fifth nibble, and the
// result alone does not tell which word failed.
TEST_F(Memory, ExecuteFailsOnEitherAddressWord) {
  struct {
    size_t silent;  // nibble after the prefix
    int16_t result;
  } cases[] = {{0, -1}, {1, -2}, {2, -3}, {3, -4}, {4, -1}, {5, -2}, {6, -3}, {7, -4}};
  for (auto c : cases) {
    script s = prefix_ok() + byte_replies({1, 2, 3, 4});
    s.insert(s.begin() + static_cast<long>(prefix_nibbles + c.silent), no_answer());
    scripted_peer peer(s);
    port.attach(peer);
    EXPECT_EQ(cart_execute(0x80010000), c.result) << c.silent;
    // The count of exchanges does tell: silence at nibble 1 ends after 8 exchanges and at nibble 5
    // after 12, both with -2.
    EXPECT_EQ(peer.exchanges(), prefix_nibbles + c.silent + 1) << c.silent;
  }
}

}  // namespace
