// SPDX-License-Identifier: GPL-2.0-or-later
// Guarded batches on the virtual cable, tool end against the real server: the
// probe and what a byte-protocol peer makes of it, the operations the peer
// makes and where it stops, the replay of its answers on the tool's side,
// and a peer that hangs up or dies in the middle of a batch.
#include <atomic>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cable_port.h"
#include "cable_server.h"
#include "port_batch.h"
#include "recording_peer.h"
#include "socket_helpers.h"

using namespace std::string_literals;

namespace {

// The parport tests' recording peer, with batches offered or not, a
// hang-up after some status reads, and the connection in its log.
struct scripted_peer : recording_peer {
  uint8_t on_status_read() override {
    ++reads;
    return recording_peer::on_status_read();
  }
  bool runs_batches() const override { return batches; }
  bool runs_frame_batches() const override { return batches && frames; }
  bool wants_hangup() const override {
    return hangup_after_reads >= 0 && reads >= hangup_after_reads;
  }
  void on_connect() override { events.push_back("connect"); }
  void on_disconnect() override { events.push_back("disconnect"); }
  void script(const std::string &statuses) {
    *this = scripted_peer{};
    static_cast<recording_peer &>(*this) =
        recording_peer(std::deque<uint8_t>(statuses.begin(), statuses.end()));
  }
  std::string log() const {
    std::string text;
    for (const std::string &e : events) text += (text.empty() ? "" : ", ") + e;
    return text;
  }

  bool batches = true;
  bool frames = true;
  int reads = 0;
  int hangup_after_reads = -1;
};

struct batch_fixture : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(listener.listen(path, &error)) << error;
  }
  void TearDown() override { finish(); }
  void serve(bool batches, bool frames = true) {
    peer.batches = batches;
    peer.frames = frames;
    server = std::thread([this] { result = cable_serve_one(listener.fd(), peer, &stop, &error); });
    cable = cable_port_adopt(connect_to(path), "", true);
  }
  int finish() {
    cable.reset();
    if (server.joinable()) {
      for (int i = 0; i < 500 && result == not_yet; ++i) usleep(10 * 1000);
      stop = 1;
      server.join();
    }
    return result;
  }
  bool run(const std::string &ops) {
    return cable->run_batch(reinterpret_cast<const uint8_t *>(ops.data()), ops.size());
  }
  // What the peer has logged once the tool's writes have reached it.
  std::string peer_log() {
    cable->flush();
    usleep(20 * 1000);
    return peer.log();
  }

  static constexpr int not_yet = 99;
  socket_dir dir;
  std::string path = dir.path("cart.sock");
  cable_listener listener;
  scripted_peer peer;
  volatile std::sig_atomic_t stop = 0;
  std::thread server;
  std::atomic<int> result{not_yet};
  std::string error;
  std::unique_ptr<port_backend> cable;
};

TEST_F(batch_fixture, APeerOfTheByteProtocolSeesTheProbeAsMessagesAndNoBatchIsMade) {
  peer.script("\x80"s);
  serve(false);
  EXPECT_FALSE(cable->offers_batches());
  EXPECT_FALSE(run("D\x10R"));
  cable->write_register(PORT_DATA, 0x00);
  EXPECT_EQ(peer_log(), "connect, C b4, C 4b, S 80, C 00, D 00");
  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
}

TEST_F(batch_fixture, ThePeerKeepsTheProbeFromTheCartridge) {
  peer.script("\x88"s);
  serve(true);
  EXPECT_TRUE(cable->offers_batches());
  EXPECT_EQ(cable->read_status(), 0x88);
  EXPECT_EQ(peer_log(), "connect, S 88");
}

// Batches of several frames are asked for with the connection's first
// batch: a peer that runs them keeps it from the cartridge; one that runs
// batches of one frame makes its two control writes, as any batch, and the
// tool then queues one frame a batch.
TEST_F(batch_fixture, BatchesOfFramesAreAskedForAndThePeerThatRunsThemKeepsTheQuestion) {
  peer.script("\x88"s);
  serve(true);
  EXPECT_EQ(cable->frames_per_batch(), BATCH_FRAMES_MAX);
  EXPECT_EQ(cable->read_status(), 0x88);
  EXPECT_EQ(peer_log(), "connect, S 88");
}

TEST_F(batch_fixture, APeerOfOneFrameABatchMakesTheQuestionsWritesAndIsGivenOneFrameABatch) {
  peer.script("\x88"s);
  serve(true, false);
  EXPECT_TRUE(cable->offers_batches());
  EXPECT_EQ(cable->frames_per_batch(), 1);
  EXPECT_EQ(cable->read_status(), 0x88);
  EXPECT_EQ(peer_log(), "connect, C b5, C 00, S 88");
  // Its batches carry no operation of the batches of frames: one that did
  // would end the connection as any unknown operation.
  EXPECT_FALSE(run("Hh"s));
  EXPECT_EQ(finish(), CABLE_CONNECTION_BROKEN);
  EXPECT_EQ(error, "unknown batch operation 0x48 from the tool");
}

// The status a cartridge shows with reply nibble n and its line high.
char reply(int n) { return static_cast<char>(((n << 4) | 0x08) ^ 0x80); }

// The replies of bytes, high nibble first.
std::string replies(std::initializer_list<int> values) {
  std::string script;
  for (int v : values) script += std::string{reply(v >> 4), reply(v & 0x0F)};
  return script;
}

// The sums of a block's data and the checks of its checksum byte: the peer
// stops after a checksum nibble that disagrees with the data's sum (mod
// 256), and begins the sum again after each checksum byte.
struct sum_case {
  const char *name;
  std::string ops;
  std::string script;
  int reads;  // what the peer made before it stopped (every operation reads once)
};

const sum_case sum_cases[] = {
    {"Agreeing", "HhHhKkR", replies({0x12, 0x34, 0x46}) + reply(0), 7},
    {"HighNibbleDisagrees", "HhHhKkR", replies({0x12, 0x34, 0x56}) + reply(0), 5},
    {"LowNibbleDisagrees", "HhHhKkR", replies({0x12, 0x34, 0x47}) + reply(0), 6},
    {"SumIsModulo256", "HhHhKkR", replies({0xF0, 0x20, 0x10}) + reply(0), 7},
    {"SumBeginsAgainAfterTheChecksum", "HhKkHhKkR", replies({0x12, 0x12, 0x03, 0x03}) + reply(0),
     9},
    {"ARunningSumIsNotTheBlocks", "HhKkHhKkR", replies({0x12, 0x12, 0x03, 0x15}) + reply(0), 7},
    {"PlainReadsAreNotSummed", "RRHhKkR", replies({0x77, 0x12, 0x12}) + reply(0), 7},
};

void PrintTo(const sum_case &c, std::ostream *out) { *out << c.name; }

struct batch_sums : batch_fixture, ::testing::WithParamInterface<sum_case> {};

TEST_P(batch_sums, ThePeerStopsAfterAChecksumNibbleThatDisagreesWithTheBlocksSum) {
  const sum_case &c = GetParam();
  peer.script(c.script);
  serve(true);
  ASSERT_TRUE(run(c.ops));
  EXPECT_EQ(peer.reads, c.reads);
  for (int i = 0; i < c.reads; ++i) EXPECT_EQ(cable->read_status(), uint8_t(c.script[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(cases, batch_sums, ::testing::ValuesIn(sum_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each case: the operations, the status script, and after the replay of the
// operations the tool then makes (writes W, reads R), what the peer logged.
struct stop_case {
  const char *name;
  std::string ops;
  std::string script;
  std::string replayed;       // the tool's accesses, in order: 'W' or 'R'
  std::string replay_values;  // the values its reads get, hex
  std::string peer_log;       // the peer's log after the batch
  std::string live_read;      // the peer's log of the first live read after it
};

const stop_case stop_cases[] = {
    // The whole frame goes as expected: offer, wait, reply, drop.
    {"AllMade", "LD\x13W\x02\x00RD\x00"s, "\x80\x80\xB8\xB8\x80"s, "RWRRRW", "80 80 B8 B8",
     "connect, S 80, D 13, S 80, S b8, S b8, D 00", "S 80"},
    // The line is still high before the offer: stop after that read.
    {"LineStillHigh", "LD\x13W\x02\x00R"s, "\x88"s, "R", "88", "connect, S 88", "S 88"},
    // A wait runs out of its budget: nothing after it is made.
    {"WaitRunsOut", "D\x13W\x03\x00RD\x00"s, "\x80"s, "WRRR", "80 80 80",
     "connect, D 13, S 80, S 80, S 80", "S 80"},
    // A reply that is not the one expected ends it after the read.
    {"UnexpectedReply",
     "D\x16W\x01\x00N\x06"s
     "D\x00"s,
     "\xF8"s, "WRR", "F8 F8", "connect, D 16, S f8, S f8", "S f8"},
};

void PrintTo(const stop_case &c, std::ostream *out) { *out << c.name; }

struct batch_stops : batch_fixture, ::testing::WithParamInterface<stop_case> {};

TEST_P(batch_stops, ThePeerStopsWhereTheToolsLogicWouldLeaveTheBatchAndTheToolReplaysUpToThere) {
  const stop_case &c = GetParam();
  peer.script(c.script);
  serve(true);
  ASSERT_TRUE(run(c.ops));
  std::string values;
  for (char access : c.replayed) {
    if (access == 'W') {
      cable->write_register(PORT_DATA, 0x13);  // already made: not sent again
    } else {
      char text[4];
      std::snprintf(text, sizeof text, "%02X", cable->read_status());
      values += (values.empty() ? "" : " ") + std::string(text);
    }
  }
  EXPECT_EQ(values, c.replay_values);
  EXPECT_EQ(peer_log(), c.peer_log);
  // From the stop point on, every access is live.
  cable->write_register(PORT_DATA, 0x00);
  cable->read_status();
  EXPECT_EQ(peer_log(), c.peer_log + ", D 00, " + c.live_read);
}

INSTANTIATE_TEST_SUITE_P(cases, batch_stops, ::testing::ValuesIn(stop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(batch_fixture, AWaitWithoutABudgetStopsAtTheBatchsReadLimit) {
  peer.script("\x80"s);
  serve(true);
  ASSERT_TRUE(run("W\x00\x00"s));
  for (uint32_t i = 0; i < BATCH_READS_MAX; ++i) ASSERT_EQ(cable->read_status(), 0x80) << i;
  EXPECT_EQ(peer.reads, static_cast<int>(BATCH_READS_MAX));
}

TEST_F(batch_fixture, EndingTheReplayEarlySendsTheRestLive) {
  peer.script("\xB8"s);
  serve(true);
  ASSERT_TRUE(run("D\x13W\x01\x00RD\x00"s));
  cable->end_batch();  // as on a stop request
  cable->write_register(PORT_DATA, 0x00);
  EXPECT_EQ(peer_log(), "connect, D 13, S b8, S b8, D 00, D 00");
}

TEST_F(batch_fixture, APeerThatHangsUpInABatchUnplugsTheCableAfterItsAnswers) {
  peer.script("\xB8"s);
  peer.hangup_after_reads = 1;
  serve(true);
  ASSERT_TRUE(run("D\x13W\x01\x00RD\x00"s));
  cable->write_register(PORT_DATA, 0x13);
  EXPECT_EQ(cable->read_status(), 0xB8);
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_TRUE(cable->unplugged());
  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
  EXPECT_EQ(peer.log(), "connect, D 13, S b8, disconnect");
}

// Status values that change at every read give a run per read, more than
// the answer first has room for; runs of equal values are one run each.
TEST_F(batch_fixture, EveryRunOfTheAnswerIsReplayedInOrder) {
  std::string script;
  for (int i = 0; i < 3000; ++i) script += static_cast<char>(i % 3 == 2 ? 0x88 : 0x80 + i % 2);
  peer.script(script);
  serve(true);
  ASSERT_TRUE(run(std::string(3000, 'R')));
  std::string replayed;
  for (int i = 0; i < 3000; ++i) replayed += static_cast<char>(cable->read_status());
  EXPECT_EQ(replayed, script);
  EXPECT_EQ(peer.reads, 3000);
}

// A batch that reaches the server in pieces is made once it is whole, as
// one that came at once.
TEST_F(batch_fixture, ABatchThatArrivesInPiecesIsMadeOnceItIsWhole) {
  std::string script;
  for (int i = 0; i < 4; ++i)
    script += "\x80\xB8\xB8"s;  // per batch: the wait's two reads, the reply
  peer.script(script);
  server = std::thread([this] { result = cable_serve_one(listener.fd(), peer, &stop, &error); });
  unique_fd tool(connect_to(path));
  send_bytes(tool.get(),
             "C\xB4"
             "C\x4B"
             "SS"s);
  ASSERT_EQ(read_bytes(tool.get(), 2), "\xB7\x48"s);
  const std::string batch =
      "B\x08\x00"
      "D\x13W\x02\x00RD\x00"s;
  const std::string answer =
      "\x00\x02\x00\x00\x00\x02\x00\x00\x00"
      "\x80\x01\x00\x00\x00\xB8\x02\x00\x00\x00"s;
  for (size_t cut : {size_t{1}, size_t{3}, size_t{6}, batch.size()}) {
    send_bytes(tool.get(), batch.substr(0, cut));
    usleep(20 * 1000);
    send_bytes(tool.get(), batch.substr(cut));
    EXPECT_EQ(read_bytes(tool.get(), answer.size()), answer) << cut;
  }
  tool.reset();
  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
}

TEST_F(batch_fixture, AMalformedBatchEndsTheConnectionWithAnError) {
  serve(true);
  EXPECT_FALSE(run("D\x13X"s));
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_EQ(finish(), CABLE_CONNECTION_BROKEN);
  EXPECT_EQ(error, "unknown batch operation 0x58 from the tool");
  EXPECT_EQ(peer.log(), "connect, disconnect");
}

// A raw peer that answers the probe, takes a batch and dies before it
// answers: the cable is unplugged, without a hang.
TEST(cable_batch_peer, APeerKilledInTheMiddleOfABatchIsAnUnpluggedCable) {
  unique_fd ours, peer;
  make_socket_pair(&ours, &peer);
  std::string probe;
  std::thread answering([&] {
    probe = read_bytes(peer.get(), 5);
    send_bytes(peer.get(), "\xB7");
    probe += read_bytes(peer.get(), 1);
    send_bytes(peer.get(), "\x48");
    answer_frames_probe(peer.get());
  });
  auto cable = cable_port_adopt(ours.release(), "", true);
  answering.join();
  ASSERT_TRUE(cable->offers_batches());
  EXPECT_EQ(hex(probe), hex("C\xB4"s
                            "C\x4B"s
                            "SS"));
  std::thread killer([&] {
    read_bytes(peer.get(), 6);  // 'B', the size and the operations
    peer.reset();
  });
  const std::string ops = "D\x13R"s;
  EXPECT_FALSE(cable->run_batch(reinterpret_cast<const uint8_t *>(ops.data()), ops.size()));
  killer.join();
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_TRUE(cable->unplugged());
  EXPECT_FALSE(cable->offers_batches());
}

}  // namespace
