// SPDX-License-Identifier: GPL-2.0-or-later
// The peer side of the virtual cable: what a cable_peer sees of the bytes a
// tool sends, the answers that go back, how a connection ends (end of file,
// bad byte, hang-up, stop), and how the listening socket treats its path.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cable_port.h"
#include "cable_server.h"
#include "socket_helpers.h"

using namespace std::string_literals;

namespace {

// Logs every message and answers status reads from a script (0x80 after it).
struct recording_peer : cable_peer {
  void on_data(uint8_t v) override { log += entry("D", v); }
  void on_control(uint8_t v) override { log += entry("C", v); }
  uint8_t on_status_read() override {
    log += "S ";
    ++reads;
    if (stop_after_reads == reads) *stop = 1;
    return next < answers.size() ? answers[next++] : 0x80;
  }
  bool wants_hangup() const override {
    return hangup_after_reads >= 0 && reads >= hangup_after_reads;
  }
  void on_connect() override {
    ++connects;
    log += "connect ";
    if (stop_on_connect == connects) *stop = 1;
  }
  void on_disconnect() override {
    ++disconnects;
    log += "disconnect ";
  }
  static std::string entry(const char *tag, uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02X ", tag, v);
    return text;
  }

  std::string log;
  std::string answers;
  size_t next = 0;
  int reads = 0;
  int connects = 0;
  int disconnects = 0;
  int hangup_after_reads = -1;
  int stop_after_reads = -1;
  int stop_on_connect = -1;
  volatile std::sig_atomic_t *stop = nullptr;
};

// A listener at a fresh path, served in a thread of its own. Destroying it
// stops and joins the thread, so a failed test cannot leave it running.
struct served_cable : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(listener.listen(path, &error)) << error;
    peer.stop = &stop;
  }
  void TearDown() override { finish(); }

  void serve_one() {
    server = std::thread([this] { result = cable_serve_one(listener.fd(), peer, &stop, &error); });
  }
  void serve_all() {
    server = std::thread([this] {
      result = cable_serve(
          listener.fd(), peer, &stop, [this](const std::string &m) { reports.push_back(m); },
          &error);
    });
  }
  int finish() {
    if (server.joinable()) {
      // Give the server ample time to end on its own; then make it stop.
      for (int i = 0; i < 1000 && !done(); ++i) usleep(10 * 1000);
      stop = 1;
      server.join();
    }
    return result;
  }
  bool done() const { return result != not_yet; }
  unique_fd connect_tool() { return unique_fd(connect_to(path)); }

  static constexpr int not_yet = 99;
  socket_dir dir;
  std::string path = dir.path("cart.sock");
  cable_listener listener;
  recording_peer peer;
  volatile std::sig_atomic_t stop = 0;
  std::thread server;
  std::atomic<int> result{not_yet};
  std::string error;
  std::vector<std::string> reports;
};

TEST_F(served_cable, MessagesReachThePeerInOrderAndEveryStatusReadIsAnswered) {
  peer.answers = "\x88\x87\xF8";
  serve_one();
  unique_fd tool = connect_tool();
  ASSERT_GE(tool.get(), 0);
  // A message may be split across sends; a value that looks like a message
  // byte is a value.
  send_bytes(tool.get(),
             "C\x00"s
             "D\x00"s
             "D");
  usleep(20 * 1000);
  send_bytes(tool.get(), "\x1FS");
  EXPECT_EQ(hex(read_bytes(tool.get(), 1)), "88");
  send_bytes(tool.get(), "DSSS");
  EXPECT_EQ(hex(read_bytes(tool.get(), 2)), "87 F8");
  tool.reset();

  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
  EXPECT_EQ(peer.log, "connect C00 D00 D1F S D53 S S disconnect ");
}

// A tool stopped in the middle of a read sends its last writes and leaves
// without its answer: the answer cannot go, but those writes still reach the
// peer. Here the tool is gone before the server reads a byte, and its last
// write comes after the first read's worth of messages.
TEST_F(served_cable, WritesSentBeforeTheToolLeftReachThePeerThoughItsAnswerCannotGo) {
  unique_fd tool = connect_tool();
  ASSERT_GE(tool.get(), 0);
  std::string sent = "S";
  for (int i = 0; i < 2047; ++i) sent += "D\x10"s;
  sent += "D\x00"s;
  send_bytes(tool.get(), sent);
  tool.reset();
  serve_one();

  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
  const std::string end = "D10 D10 D00 disconnect ";
  ASSERT_GE(peer.log.size(), end.size());
  EXPECT_EQ(peer.log.substr(peer.log.size() - end.size()), end);
}

TEST_F(served_cable, AnUnknownByteEndsTheConnectionWithAnError) {
  peer.answers = "\x08\x18";
  serve_one();
  unique_fd tool = connect_tool();
  send_bytes(tool.get(), "D\x10SXS");
  EXPECT_EQ(hex(read_bytes(tool.get(), 1)), "08");
  EXPECT_TRUE(reads_end_of_file(tool.get()));

  EXPECT_EQ(finish(), CABLE_CONNECTION_BROKEN);
  EXPECT_EQ(error, "unknown message byte 0x58 from the tool");
  EXPECT_EQ(peer.log, "connect D10 S disconnect ");
}

TEST_F(served_cable, APeerThatHangsUpUnplugsTheToolsCable) {
  peer.answers = "\x08\x18\x28";
  peer.hangup_after_reads = 2;
  serve_one();
  std::string why;
  auto cable = cable_port_connect(path, &why, "", false);  // the byte protocol alone
  ASSERT_TRUE(cable) << why;
  EXPECT_EQ(cable->read_status(), 0x08);
  EXPECT_EQ(cable->read_status(), 0x18);
  EXPECT_EQ(cable->read_status(), CABLE_UNPLUGGED_STATUS);
  EXPECT_TRUE(cable->unplugged());

  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
  EXPECT_EQ(peer.log, "connect S S disconnect ");
}

TEST_F(served_cable, StopEndsTheWaitForAToolAndAConnectionInProgress) {
  stop = 1;
  EXPECT_EQ(cable_serve_one(listener.fd(), peer, &stop, &error), CABLE_STOPPED);
  EXPECT_EQ(peer.log, "");

  stop = 0;
  peer.stop_after_reads = 1;
  peer.answers = "\x48";
  serve_one();
  unique_fd tool = connect_tool();
  send_bytes(tool.get(), "S");
  EXPECT_EQ(hex(read_bytes(tool.get(), 1)), "48");
  EXPECT_TRUE(reads_end_of_file(tool.get()));
  EXPECT_EQ(finish(), CABLE_STOPPED);
  EXPECT_EQ(peer.log, "connect S disconnect ");
}

TEST_F(served_cable, MessagesAlreadySentStillReachThePeerWhenServingStops) {
  // The tool sends its last writes and ends; the server is told to stop
  // (its tool has ended) before it has read them.
  {
    unique_fd tool = connect_tool();
    send_bytes(tool.get(),
               "C\x00"s
               "D\x15S"
               "D\x00"s);
  }
  peer.stop_on_connect = 1;
  serve_one();
  EXPECT_EQ(finish(), CABLE_STOPPED);
  EXPECT_EQ(peer.log, "connect C00 D15 S D00 disconnect ");
}

TEST_F(served_cable, ServesToolAfterToolAndReportsBrokenConnections) {
  peer.answers = "\x01\x02";
  peer.stop_on_connect = 3;
  serve_all();
  {
    unique_fd tool = connect_tool();
    send_bytes(tool.get(), "D\x11S");
    EXPECT_EQ(hex(read_bytes(tool.get(), 1)), "01");
  }
  {
    unique_fd tool = connect_tool();
    send_bytes(tool.get(), "\x00"s);
    EXPECT_TRUE(reads_end_of_file(tool.get()));
  }
  {
    unique_fd tool = connect_tool();
    EXPECT_TRUE(reads_end_of_file(tool.get()));
  }
  EXPECT_EQ(finish(), CABLE_STOPPED);
  EXPECT_EQ(reports, std::vector<std::string>{"unknown message byte 0x00 from the tool"});
  EXPECT_EQ(peer.log, "connect D11 S disconnect connect disconnect connect disconnect ");
}

TEST_F(served_cable, AToolThatVanishesWithoutReadingItsAnswersEndsTheConnectionQuietly) {
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  serve_one();
  {
    unique_fd tool = connect_tool();
    send_bytes(tool.get(), std::string(10000, 'S'));
  }
  EXPECT_EQ(finish(), CABLE_CONNECTION_ENDED);
  EXPECT_EQ(peer.disconnects, 1);
}

// The listening socket and its path.

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_socket(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(cable_listener_path, AStaleSocketIsReplacedAndALiveOneRefused) {
  socket_dir dir;
  const std::string path = dir.path("cart.sock");
  make_stale_socket(path);
  ASSERT_EQ(connect_to(path), -1);

  cable_listener first;
  std::string error;
  ASSERT_TRUE(first.listen(path, &error)) << error;
  unique_fd tool(connect_to(path));
  EXPECT_GE(tool.get(), 0) << "the replaced socket does not take connections";

  cable_listener second;
  EXPECT_FALSE(second.listen(path, &error));
  EXPECT_EQ(error, "socket " + path + " is in use by a running server");
  EXPECT_EQ(second.fd(), -1);
  unique_fd another(connect_to(path));
  EXPECT_GE(another.get(), 0) << "the running server lost its socket";
}

// Two servers started together on one stale socket: the one that looks at
// the path second waits while the first holds PATH.lock, then finds it live
// and says so, instead of replacing the first one's socket.
TEST(cable_listener_path, ASecondServerWaitsForTheFirstsSetUpAndIsRefused) {
  socket_dir dir;
  const std::string path = dir.path("cart.sock");
  const std::string lock_path = path + ".lock";
  make_stale_socket(path);

  // The first server, in the middle of its set-up.
  unique_fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  std::string error;
  auto second = std::async(std::launch::async, [&] {
    cable_listener listener;
    return listener.listen(path, &error);
  });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the second server did not wait for the lock";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  unique_fd first(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(first.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(first.get(), 8), 0);
  ::unlink(lock_path.c_str());
  lock.reset();

  EXPECT_FALSE(second.get());
  EXPECT_EQ(error, "socket " + path + " is in use by a running server");
  EXPECT_TRUE(is_socket(path));
}

// The lock file lasts only while a server sets up; none is left beside the
// socket.
TEST(cable_listener_path, NoLockFileIsLeftBehind) {
  socket_dir dir;
  const std::string path = dir.path("cart.sock");
  std::string error;
  cable_listener listener;
  ASSERT_TRUE(listener.listen(path, &error)) << error;
  struct stat st;
  EXPECT_NE(::lstat((path + ".lock").c_str(), &st), 0);
}

// A program that waits for the socket file to appear (a script polling
// with test -S, or inotify) connects as soon as it sees it: the name is
// given to a socket that already listens, never to one that refuses.
TEST(cable_listener_path, TheSocketFileAppearsOnlyOnceItListens) {
  socket_dir dir;
  const std::string path = dir.path("cart.sock");
  make_stale_socket(path);
  unique_fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.path("").c_str(), IN_CREATE | IN_MOVED_TO), 0);

  cable_listener listener;
  std::string error;
  ASSERT_TRUE(listener.listen(path, &error)) << error;
  alignas(inotify_event) char events[4096];
  const ssize_t size = ::read(watch.get(), events, sizeof events);
  ASSERT_GT(size, 0);
  std::string seen;
  for (ssize_t at = 0; at < size;) {
    const auto *e = reinterpret_cast<const inotify_event *>(events + at);
    if (e->len > 0 && std::string(e->name) == "cart.sock")
      seen += (e->mask & IN_CREATE) ? "created " : "moved-in ";
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  EXPECT_EQ(seen, "moved-in ");
  unique_fd tool(connect_to(path));
  EXPECT_GE(tool.get(), 0);
  struct stat st;
  EXPECT_NE(::lstat((path + ".new").c_str(), &st), 0) << "the name it was bound under is left";
}

TEST(cable_listener_path, APathThatIsNoSocketIsLeftAlone) {
  socket_dir dir;
  const std::string path = dir.path("notes.txt");
  std::ofstream(path) << "keep me";
  cable_listener listener;
  std::string error;
  EXPECT_FALSE(listener.listen(path, &error));
  EXPECT_EQ(error, path + " exists and is not a socket; not replacing it");
  EXPECT_EQ(file_text(path), "keep me");

  EXPECT_FALSE(listener.listen(dir.path(std::string(120, 'x')), &error));
  EXPECT_EQ(error, "socket path " + dir.path(std::string(120, 'x')) + " is too long (" +
                       std::to_string(dir.path(std::string(120, 'x')).size()) +
                       " bytes, at most 107)");
  EXPECT_FALSE(listener.listen(dir.path("no-such-dir/cart.sock"), &error));
  EXPECT_EQ(error, "cannot bind socket " + dir.path("no-such-dir/cart.sock") +
                       ": No such file or directory");
}

TEST(cable_listener_path, ClosingRemovesOnlyItsOwnSocketFile) {
  socket_dir dir;
  const std::string path = dir.path("cart.sock");
  std::string error;
  {
    cable_listener listener;
    ASSERT_TRUE(listener.listen(path, &error)) << error;
    EXPECT_TRUE(is_socket(path));
  }
  EXPECT_FALSE(is_socket(path)) << "the socket file outlived its listener";

  cable_listener old_server;
  ASSERT_TRUE(old_server.listen(path, &error)) << error;
  ::unlink(path.c_str());
  cable_listener new_server;
  ASSERT_TRUE(new_server.listen(path, &error)) << error;
  old_server.close();
  EXPECT_TRUE(is_socket(path)) << "closing the old server removed the new server's socket";
  unique_fd tool(connect_to(path));
  EXPECT_GE(tool.get(), 0);
}

}  // namespace
