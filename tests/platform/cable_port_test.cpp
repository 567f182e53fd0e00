// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's end of the virtual cable, against a raw socket the test holds:
// the exact bytes on the wire, batching, delivery at the end, and what a
// broken or closed connection looks like to the link.
#include <csignal>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>

#include "cable_port.h"
#include "port_batch.h"
#include "port_stop.h"
#include "socket_helpers.h"

using namespace std::string_literals;

namespace {

struct cable_fixture : ::testing::Test {
  void SetUp() override {
    unique_fd ours;
    make_socket_pair(&ours, &peer);
    cable = cable_port_adopt(ours.release());
  }
  // Queues the one answer the next status read will take.
  void answer(uint8_t status) { send_bytes(peer.get(), std::string(1, static_cast<char>(status))); }

  unique_fd peer;
  std::unique_ptr<port_backend> cable;
};

TEST_F(cable_fixture, SelectionWritesAndStatusReadGoOutAsTheCableMessages) {
  // What the link does on selection, then one offered nibble and its wait.
  cable->write_register(PORT_CONTROL, 0x00);
  cable->write_register(PORT_DATA, 0x00);
  cable->write_register(PORT_DATA, 0x14);
  answer(0xF8);
  EXPECT_EQ(cable->read_status(), 0xF8);
  EXPECT_EQ(hex(read_bytes(peer.get(), 7)), hex("C\x00"s
                                                "D\x00"s
                                                "D\x14"
                                                "S"s));

  // A data value that looks like a message byte is carried as a value.
  cable->write_register(PORT_DATA, 'S');
  answer(0x08);
  EXPECT_EQ(cable->read_status(), 0x08);
  answer(0x00);
  EXPECT_EQ(cable->read_status(), 0x00);
  EXPECT_EQ(hex(read_bytes(peer.get(), 4)), hex("DSSS"));
  EXPECT_FALSE(cable->unplugged());
}

TEST_F(cable_fixture, WritesWaitForTheNextStatusReadAndKeepTheirOrder) {
  for (uint8_t v = 0x10; v < 0x20; ++v) cable->write_register(PORT_DATA, v);
  cable->write_register(PORT_CONTROL, 0x04);
  EXPECT_EQ(read_bytes(peer.get(), 1, 50), "") << "writes were sent before any status read";

  answer(0x80);
  cable->read_status();
  std::string expected;
  for (char v = 0x10; v < 0x20; ++v) expected += "D"s + v;
  expected += "C\x04S"s;
  EXPECT_EQ(hex(read_bytes(peer.get(), expected.size())), hex(expected));
}

TEST_F(cable_fixture, ManyWritesWithoutAStatusReadAreAllDelivered) {
  // More writes than one batch holds: none may be dropped or reordered.
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    cable->write_register(PORT_DATA, static_cast<uint8_t>(i));
    expected += "D"s + static_cast<char>(i);
  }
  cable->flush();
  EXPECT_EQ(hex(read_bytes(peer.get(), expected.size())), hex(expected));
}

TEST_F(cable_fixture, PendingWritesReachThePeerWhenTheBackendCloses) {
  cable->write_register(PORT_DATA, 0x00);
  cable.reset();
  EXPECT_EQ(hex(read_bytes(peer.get(), 2)), hex("D\x00"s));
  EXPECT_TRUE(reads_end_of_file(peer.get()));
}

TEST_F(cable_fixture, OtherRegisterOffsetsAreNotSent) {
  cable->write_register(PORT_STATUS, 0x55);
  cable->write_register(7, 0x55);
  cable->flush();
  EXPECT_EQ(read_bytes(peer.get(), 1, 50), "");
}

// The ways a cable ends. After each, reads show 0x80 for good and writes are
// dropped without killing the program (SIGPIPE keeps its default action in
// this test, so a send without MSG_NOSIGNAL would end the test program).
struct cable_end_case {
  const char *name;
  void (*end)(unique_fd &peer);
};

const cable_end_case cable_ends[] = {
    {"PeerClosed",
     [](unique_fd &peer) {
       read_bytes(peer.get(), 1);
       peer.reset();
     }},
    // The peer goes away without reading what the tool sent.
    {"PeerClosedWithUnreadMessages", [](unique_fd &peer) { peer.reset(); }},
    {"PeerShutDownSending", [](unique_fd &peer) { ::shutdown(peer.get(), SHUT_WR); }},
    {"PeerAnsweredOutOfTurn", [](unique_fd &peer) { send_bytes(peer.get(), "\x88\x88"); }},
};

void PrintTo(const cable_end_case &c, std::ostream *out) { *out << c.name; }

struct cable_end_test : cable_fixture, ::testing::WithParamInterface<cable_end_case> {};

TEST_P(cable_end_test, LaterReadsShowUnpluggedAndWritesAreDropped) {
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  answer(0x08);
  ASSERT_EQ(cable->read_status(), 0x08);
  cable->write_register(PORT_DATA, 0x13);
  GetParam().end(peer);

  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_TRUE(cable->unplugged());
  for (int i = 0; i < 3; ++i) {
    cable->write_register(PORT_DATA, 0x00);
    EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  }
  cable->flush();
  EXPECT_TRUE(cable->unplugged());
}

INSTANTIATE_TEST_SUITE_P(ways, cable_end_test, ::testing::ValuesIn(cable_ends),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(cable_fixture, FlushIntoAClosedCableUnplugsIt) {
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  peer.reset();
  cable->write_register(PORT_DATA, 0x00);
  cable->flush();
  EXPECT_TRUE(cable->unplugged());
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
}

extern "C" void note_signal(int) {}

TEST_F(cable_fixture, ASignalDuringTheWaitForAnAnswerDoesNotEndTheCable) {
  struct sigaction action {};
  action.sa_handler = note_signal;  // no SA_RESTART: the recv fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  pthread_t reader = pthread_self();
  std::thread interrupter([&] {
    // Wait for the 'S', give the reader time to block in recv, interrupt it,
    // then answer.
    std::string got = read_bytes(peer.get(), 1);
    usleep(50 * 1000);
    pthread_kill(reader, SIGUSR1);
    usleep(20 * 1000);
    const char status = static_cast<char>(0xA8);
    if (got == "S") ::send(peer.get(), &status, 1, MSG_NOSIGNAL);
  });
  EXPECT_EQ(cable->read_status(), 0xA8);
  EXPECT_FALSE(cable->unplugged());
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

// A stop request ends the wait for an answer that does not come, without
// ending the cable: the writes after it (the port left idle) still reach the
// peer, and the late answer is not taken for the next read's.
TEST_F(cable_fixture, AStopEndsTheWaitForAnAnswerAndTheLateAnswerIsDropped) {
  port_request_stop();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_FALSE(cable->unplugged());
  cable->write_register(PORT_DATA, 0x00);
  cable->flush();
  EXPECT_EQ(hex(read_bytes(peer.get(), 3)), hex("SD\x00"s));
  port_clear_stop();

  answer(0x11);  // the answer to the read the stop ended
  answer(0x22);
  EXPECT_EQ(cable->read_status(), 0x22);
  EXPECT_FALSE(cable->unplugged());
}

extern "C" void stop_from_signal(int) { port_request_stop(); }

// The signal that asks for a stop may cut a send short; the writes still
// reach a peer that takes them (they are what leaves the port idle).
TEST_F(cable_fixture, ASendCutShortByTheStopSignalStillDeliversEverything) {
  struct sigaction action {};
  action.sa_handler = stop_from_signal;  // no SA_RESTART: the send fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  // More writes than the socket holds, so that sending blocks.
  constexpr size_t WRITES = 400 * 1024;
  const pid_t writer = static_cast<pid_t>(syscall(SYS_gettid));
  pthread_t writer_thread = pthread_self();
  std::string got;
  std::thread peer_side([&] {
    const std::string task = "/proc/self/task/" + std::to_string(writer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {  // until the writer sleeps in sendto
      std::ifstream call(task + "/syscall"), stat(task + "/stat");
      long number = -1;
      std::string pid, name, state;
      bool in_send = call >> number && number == SYS_sendto;
      bool sleeping = stat >> pid >> name >> state && state == "S";
      if ((in_send && sleeping) || std::chrono::steady_clock::now() > deadline) break;
      usleep(1000);
    }
    pthread_kill(writer_thread, SIGUSR1);
    got = read_bytes(peer.get(), 2 * WRITES);
  });
  for (size_t i = 0; i < WRITES; ++i) cable->write_register(PORT_DATA, static_cast<uint8_t>(i));
  cable->flush();
  peer_side.join();
  port_clear_stop();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(got.size(), 2 * WRITES);
  EXPECT_FALSE(cable->unplugged());
}

// A peer that goes silent with the connection open (stopped, hung) is gone
// once it has sent nothing for the cable's bound (here made short through
// CARTLINK_CABLE_TIMEOUT): the wait ends as an unplugged cable, for a status
// read and for a batch alike, whether nothing or part of the answer came.
struct silent_peer_case {
  const char *name;
  bool batches;
  std::string first_answer;  // what the peer sends before it falls silent
};

void PrintTo(const silent_peer_case &c, std::ostream *out) { *out << c.name; }

const silent_peer_case silent_peers[] = {
    {"StatusReadUnanswered", false, ""},
    {"BatchUnanswered", true, ""},
    {"BatchAnswerCutShort", true, "\x00\x00\x00"s},
    {"BatchRunsCutShort", true, "\x00\x00\x00\x00\x00\x02\x00\x00\x00\x08\x01\x00\x00\x00"s},
};

struct silent_peer_test : ::testing::TestWithParam<silent_peer_case> {
  void SetUp() override { ::setenv("CARTLINK_CABLE_TIMEOUT", "0.3", 1); }
  void TearDown() override { ::unsetenv("CARTLINK_CABLE_TIMEOUT"); }
};

TEST_P(silent_peer_test, EndsAsAnUnpluggedCableAfterTheBound) {
  const silent_peer_case &c = GetParam();
  unique_fd ours, peer;
  make_socket_pair(&ours, &peer);
  std::thread prober([&] {  // answers the probe in turn, one 'S' at a time
    if (!c.batches) return;
    if (read_bytes(peer.get(), 5) ==
        "C\xb4"s
        "C\x4b"s
        "S")
      send_bytes(peer.get(), "\xb7");
    if (read_bytes(peer.get(), 1) == "S") send_bytes(peer.get(), "\x48");
    answer_frames_probe(peer.get());
  });
  auto cable = cable_port_adopt(ours.release(), "", c.batches);
  prober.join();
  ASSERT_EQ(cable->offers_batches(), c.batches);
  send_bytes(peer.get(), "\x08");
  ASSERT_EQ(cable->read_status(), 0x08);  // it has served this cable
  if (!c.first_answer.empty()) send_bytes(peer.get(), c.first_answer);

  const auto started = std::chrono::steady_clock::now();
  if (c.batches) {
    const uint8_t ops[] = {BATCH_READ, BATCH_READ};
    EXPECT_FALSE(cable->run_batch(ops, sizeof ops));
  } else {
    EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_TRUE(cable->unplugged());
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
}

INSTANTIATE_TEST_SUITE_P(ways, silent_peer_test, ::testing::ValuesIn(silent_peers),
                         [](const auto &info) { return std::string(info.param.name); });

// A batch's answer is taken however the peer's sends cut it, and however
// large it is (here more runs than the first receive has room for); bytes
// past the answer are no peer this end can follow.
TEST(cable_batch_answer, IsTakenHoweverItArrives) {
  // The answer to a batch: all made, no writes, runs of one read each,
  // alternating 0x08 and 0x00.
  auto answer = [](uint32_t runs) {
    std::string a = "\x00"s + std::string(4, '\0');
    for (int i = 0; i < 4; ++i) a += static_cast<char>(runs >> (8 * i) & 0xFF);
    for (uint32_t r = 0; r < runs; ++r) a += (r % 2 ? "\x00"s : "\x08"s) + "\x01\x00\x00\x00"s;
    return a;
  };
  const struct {
    const char *name;
    uint32_t runs;
    std::vector<size_t> cuts;  // where the peer's sends end, within the answer
    std::string after;         // sent with the answer's last piece
    bool taken;
  } cases[] = {
      {"whole", 3, {}, "", true},
      {"head cut", 3, {4, 9, 12}, "", true},
      {"larger than the first receive", 5000, {}, "", true},
      {"larger, in pieces", 5000, {9, 10000, 20000}, "", true},
      {"a byte past it", 3, {}, "\x08", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unique_fd ours, peer;
    make_socket_pair(&ours, &peer);
    const std::string whole = answer(c.runs);
    std::thread far_end([&] {
      if (read_bytes(peer.get(), 5) !=
          "C\xb4"s
          "C\x4b"s
          "S")
        return;
      send_bytes(peer.get(), "\xb7");
      if (read_bytes(peer.get(), 1) != "S") return;
      send_bytes(peer.get(), "\x48");
      if (!answer_frames_probe(peer.get())) return;
      if (read_bytes(peer.get(), 4) != "B\x01\x00R"s) return;
      size_t from = 0;
      for (size_t cut : c.cuts) {
        send_bytes(peer.get(), whole.substr(from, cut - from));
        from = cut;
        usleep(2000);
      }
      send_bytes(peer.get(), whole.substr(from) + c.after);
    });
    auto cable = cable_port_adopt(ours.release(), "", true);
    const uint8_t ops[] = {BATCH_READ};
    const bool taken = cable->run_batch(ops, sizeof ops);
    far_end.join();
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(cable->unplugged(), !c.taken);
    if (!taken) continue;
    uint32_t answered = 0;
    for (int status; (status = cable->replay()->take_read()) >= 0; ++answered)
      ASSERT_EQ(status, answered % 2 ? 0x00 : 0x08) << answered;
    EXPECT_EQ(answered, c.runs);
  }
}

// A listener that accepts nothing, its queue already full: a connect to it
// waits (a stopped server with a tool queued).
struct full_queue {
  socket_dir dir;
  const std::string path = dir.path("full.sock");
  unique_fd listener{::socket(AF_UNIX, SOCK_STREAM, 0)};
  unique_fd filler{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)};

  bool filled() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto *name = reinterpret_cast<const sockaddr *>(&address);
    return ::bind(listener.get(), name, sizeof address) == 0 && ::listen(listener.get(), 0) == 0 &&
           ::connect(filler.get(), name, sizeof address) == 0;  // the queue holds one
  }
};

TEST(cable_connect, AStopEndsAConnectToAFullQueue) {
  full_queue queue;
  ASSERT_TRUE(queue.filled());
  const std::string &path = queue.path;

  std::thread stopper([] {
    usleep(150 * 1000);
    port_request_stop();
  });
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cable_port_connect(path, &error), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(error, "Interrupted system call");
  stopper.join();
  port_clear_stop();
}

// A listener that takes no connection (a stopped server whose queue is
// full) is given as long as a silent peer: then the connect gives up.
TEST(cable_connect, AFullQueueThatStaysFullEndsTheConnectAfterTheBound) {
  full_queue queue;
  ASSERT_TRUE(queue.filled());
  const std::string &path = queue.path;

  ::setenv("CARTLINK_CABLE_TIMEOUT", "0.3", 1);
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cable_port_connect(path, &error), nullptr);
  const auto waited = std::chrono::steady_clock::now() - started;
  ::unsetenv("CARTLINK_CABLE_TIMEOUT");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(error, "Connection timed out");
}

TEST(cable_connect, FailsWithTheReasonWhenNobodyListens) {
  socket_dir dir;
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.path("missing.sock"), "No such file or directory"},
      {dir.path("stale.sock"), "Connection refused"},
      {"", "no socket path given"},
      {"/" + std::string(120, 'x'), "socket path is too long (121 bytes, at most 107)"},
  };
  make_stale_socket(dir.path("stale.sock"));
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(cable_port_connect(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.reason) << c.path;
  }
}

}  // namespace
