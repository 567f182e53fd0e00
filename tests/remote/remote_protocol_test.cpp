// SPDX-License-Identifier: GPL-2.0-or-later
// The remote protocol's messages: each encodes to the layout of
// docs/remote.md and decodes back, and what breaks the rules is refused
// with one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "remote_protocol.h"
#include "remote_stream.h"

namespace {

// Checks the message codec in both directions and then the reader that cuts a byte stream into
// messages. A frame is a four-byte big-endian length followed by a body that starts with the tag,
// and the side that sent it decides which tags are known. Accepted messages go through
// remote_encode, body_of and remote_decode and back; refused ones are hand-written bodies given
// straight to remote_decode. The stream test feeds whole, cut and badly sized frames through a
// pipe.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Drops the length prefix, which remote_decode does not take; frame must hold at least those 4
// bytes.
std::vector<uint8_t> body_of(const std::vector<uint8_t> &frame) {
  return std::vector<uint8_t>(frame.begin() + 4, frame.end());
}

// Pins the layout by literal bytes, which a round trip cannot do: an encoder and decoder that were
// wrong in the same way would still agree. The length 25 leaves itself out: tag 1, number 4, text
// 4 + 2, small 1, device_text 4 + 1, allowed 4 + 4.
TEST(RemoteProtocol, ServerHelloIsTheDocumentedBytes) {
  remote_message m;
  m.tag = REMOTE_HELLO;
  m.number = 1;
  m.text = "cl";
  m.small = 2;
  m.device_text = "d";
  m.allowed = "read";
  EXPECT_EQ(remote_encode(m, remote_side::server),
            bytes({0, 0, 0, 25, 'H', 0,   0, 0, 1, 0, 0,   0,   2,   'c', 'l',
                   2, 0, 0, 0,  1,   'd', 0, 0, 0, 4, 'r', 'e', 'a', 'd'}));
}

TEST(RemoteProtocol, EveryMessageDecodesToWhatWasEncoded) {
  std::vector<std::pair<remote_side, remote_message>> cases;
  // Each case starts from a default message, so a fill sets only the fields its tag needs. The
  // parameter is auto because every lambda has its own type.
  auto add = [&](remote_side side, char tag, auto fill) {
    remote_message m;
    m.tag = tag;
    fill(m);
    cases.emplace_back(side, m);
  };
  using S = remote_side;
  add(S::server, 'H', [](remote_message &m) {
    m.number = 1, m.text = "cartlink 1.0.0", m.small = 1, m.device_text = "unix:/x",
    m.allowed = "read,run";
  });
  add(S::server, 'O', [](remote_message &m) { m.small = 2, m.data = {'h', 'i', '\n', 0}; });
  add(S::server, 'P', [](remote_message &m) { m.small = 's', m.number = 1, m.size = 524288; });
  add(S::server, 'P', [](remote_message &m) { m.small = 'a', m.size = 4096; });
  add(S::server, 'P', [](remote_message &m) { m.small = 'w', m.text = "Flashing"; });
  add(S::server, 'P', [](remote_message &m) { m.small = 'e'; });
  add(S::server, 'F', [](remote_message &m) { m.id = 7, m.text = "-"; });
  add(S::server, 'G', [](remote_message &m) { m.id = 7, m.number = REMOTE_READ_LIMIT; });
  add(S::server, 'S', [](remote_message &m) { m.id = 8, m.text = "a b", m.small = 1; });
  add(S::server, 'W', [](remote_message &m) { m.id = 9, m.text = "x.rom", m.size = 1ull << 40; });
  add(S::server, 'A', [](remote_message &m) { m.id = 10, m.text = "log"; });
  // Data is not held to the limit on texts: 70000 bytes pass here, while a text of 65537 is
  // refused in the next test.
  add(S::server, 'D', [](remote_message &m) { m.id = 9, m.data.assign(70000, 0xA5); });
  add(S::server, 'C', [](remote_message &m) { m.id = 9; });
  add(S::server, 'X', [](remote_message &m) { m.id = 9; });
  add(S::server, 'E', [](remote_message &m) { m.status = 130; });
  add(S::server, 'Q', [](remote_message &m) { m.text = "bye"; });
  add(S::client, 'H', [](remote_message &m) { m.number = 1, m.text = "cartlink 1.0.0"; });
  // The empty third word must keep its place, or the words after it would shift.
  add(S::client, 'R', [](remote_message &m) {
    m.number = 1, m.text = "ssh:lab", m.words = {"rom", "flash", "", "--backup=old.rom"};
  });
  add(S::client, 'f', [](remote_message &m) { m.id = 7, m.small = 1, m.size = 1u << 20; });
  add(S::client, 'g', [](remote_message &m) { m.id = 7, m.status = 5; });
  add(S::client, 's', [](remote_message &m) {
    m.id = 8, m.number = 0100644, m.size = 3, m.device = ~0ull, m.inode = 1ull << 63;
  });
  add(S::client, 'w', [](remote_message &m) { m.id = 9, m.status = 28; });
  add(S::client, 'c', [](remote_message &m) { m.id = 9; });
  add(S::client, 'K', [](remote_message &m) { m.number = 2; });
  add(S::server, 'T', [](remote_message &) {});
  // Exactly the limit is still accepted; the refusal test sends one byte more.
  add(S::server, 'B', [](remote_message &m) { m.data.assign(REMOTE_STREAM_LIMIT, '$'); });
  add(S::client, 'B', [](remote_message &m) { m.data = {'$', 'c', '#', '6', '3'}; });
  add(S::client, 'B', [](remote_message &) {});  // GDB's end
  for (const auto &[side, m] : cases) {
    SCOPED_TRACE(std::string(1, m.tag) + " " + std::to_string(m.small));
    const std::vector<uint8_t> frame = remote_encode(m, side);
    const std::vector<uint8_t> body = body_of(frame);
    remote_message back;
    std::string problem;
    ASSERT_TRUE(remote_decode(body.data(), body.size(), side, back, problem)) << problem;
    // Comparing frames covers every encoded field at once, but a field the encoder dropped would
    // be missing from both. That is why text, words and data are also compared with the original.
    EXPECT_EQ(remote_encode(back, side), frame);
    EXPECT_EQ(back.text, m.text);
    EXPECT_EQ(back.words, m.words);
    EXPECT_EQ(back.data, m.data);
  }
}

// One body to be refused, without its length prefix: what labels a failure, from is the sending
// side, and problem is the complete expected text.
struct refusal {
  const char *what;
  remote_side from;
  std::vector<uint8_t> body;
  const char *problem;
};

TEST(RemoteProtocol, RefusesWhatBreaksTheRules) {
  using S = remote_side;
  // Some bodies stop right after a bad count, so the limit has to be checked before the contents
  // are read: 0, 1, 0, 1 is a text length of 65537 with no text behind it, and 65 words are
  // announced with none following. Numbers are big-endian, and four 0xff bytes read as the signed
  // value -1.
  const refusal cases[] = {
      {"empty", S::server, {}, "a message of 0 bytes"},
      {"unknown tag", S::server, bytes({'Z'}), "an unknown message 'Z'"},
      {"client tag from the server", S::server, bytes({'K', 0, 0, 0, 2}), "an unknown message 'K'"},
      {"control byte tag", S::client, bytes({0x1b}), "an unknown message 0x1b"},
      {"short field", S::server, bytes({'E', 0, 0}),
       "'E' message with a field runs past the end of the message"},
      {"bytes over", S::server, bytes({'C', 0, 0, 0, 1, 9}),
       "'C' message with bytes left over after the fields"},
      {"text past the end", S::client, bytes({'Q', 0, 0, 0, 9, 'a'}),
       "'Q' message with a field runs past the end of the message"},
      {"text too long", S::client, bytes({'Q', 0, 1, 0, 1}),
       "'Q' message with a text of 65537 bytes"},
      {"NUL in text", S::client, bytes({'Q', 0, 0, 0, 2, 'a', 0}),
       "'Q' message with a text with a NUL byte"},
      {"too many words", S::client, bytes({'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65}),
       "'R' message with a request of 65 words"},
      {"stream 3", S::server, bytes({'O', 3}), "'O' message with an output stream 3"},
      {"stop by SIGKILL", S::client, bytes({'K', 0, 0, 0, 9}),
       "'K' message with a stop by signal 9"},
      {"read of nothing", S::server, bytes({'G', 0, 0, 0, 1, 0, 0, 0, 0}),
       "'G' message with a read of 0 bytes"},
      {"negative errno", S::client, bytes({'w', 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}),
       "'w' message with an error number -1"},
      {"exit status 256", S::server, bytes({'E', 0, 0, 1, 0}),
       "'E' message with an exit status 256"},
      {"progress event", S::server, bytes({'P', 'z'}),
       "'P' message with an unknown progress event 'z'"},
      {"stream over its limit", S::client,
       [] {
         // The size is the tag plus one byte more than the limit, hence + 2: 65538 bytes in the
         // body, 65537 of them stream.
         std::vector<uint8_t> b(REMOTE_STREAM_LIMIT + 2, '$');
         b[0] = 'B';
         return b;
       }(),
       "'B' message with a stream of 65537 bytes"},
      {"stream opened by the client", S::client, bytes({'T'}), "an unknown message 'T'"},
      {"port 5", S::server, bytes({'H', 0, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}),
       "'H' message with a port 5"},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    remote_message m;
    std::string problem;
    EXPECT_FALSE(remote_decode(c.body.data(), c.body.size(), c.from, m, problem));
    EXPECT_EQ(problem, c.problem);
  }
}

// The reader over a pipe: frames split across writes arrive whole; a length
// over the limit is refused before its body is waited for; an end inside a
// frame is not a clean end.
TEST(RemoteStream, ReadsFramesWholeAndRefusesBadLengths) {
  // messages counts the whole messages read before the end, and last is the result that ends the
  // loop.
  struct stream_case {
    const char *what;
    std::vector<uint8_t> stream;
    size_t messages;
    remote_reader::result last;
    const char *problem;
  };
  remote_message e;
  e.tag = REMOTE_RESULT;
  e.status = 3;
  std::vector<uint8_t> two = remote_encode(e, remote_side::server);
  two.insert(two.end(), two.begin(), two.end());
  // Without its last byte the second frame stays incomplete, so one message arrives before the
  // failure.
  std::vector<uint8_t> cut = two;
  cut.pop_back();
  // The length bytes 0, 0x10, 0, 1 make 0x100001 = 1048577, one over the limit, and a single body
  // byte follows.
  const stream_case cases[] = {
      {"two frames", two, 2, remote_reader::result::closed, ""},
      {"cut short", cut, 1, remote_reader::result::failed, "the connection ended inside a message"},
      {"over the limit", bytes({0, 0x10, 0, 1, 'O'}), 0, remote_reader::result::failed,
       "a message of 1048577 bytes (at most 1048576)"},
      {"zero length", bytes({0, 0, 0, 0}), 0, remote_reader::result::failed,
       "a message of 0 bytes (at most 1048576)"},
  };
  for (const stream_case &c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Single-byte writes from a second thread let the reader meet frames in pieces, even inside
    // the length prefix.
    std::thread writer([&] {
      for (uint8_t b : c.stream) ASSERT_EQ(write(fds[1], &b, 1), 1);  // a byte at a time
      // Closing the write end is what gives the reader its end of file; otherwise it would wait
      // for more after the last byte.
      close(fds[1]);
    });
    remote_reader reader(fds[0]);
    size_t got = 0;
    remote_message m;
    std::string problem;
    remote_reader::result r;
    // Any result but message ends the loop and stays in r, to be compared with the expected last
    // one.
    while ((r = reader.read(remote_side::server, m, problem)) == remote_reader::result::message) {
      EXPECT_EQ(m.status, 3);
      ++got;
    }
    // Join before closing the read end: after a refused length the writer may still be writing,
    // and a pipe with no reader would raise SIGPIPE. The thread also uses c and fds by reference,
    // so it must finish within this pass.
    writer.join();
    close(fds[0]);
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(r, c.last);
    // A clean close must leave problem empty, as the first case expects.
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace
