// SPDX-License-Identifier: GPL-2.0-or-later
// Small socket tools for the cable tests: owned descriptors, reads that give
// up after a while instead of hanging, and a private directory for sockets.
#pragma once

#include <string>

#include "scratch_dir.h"

// A file descriptor closed when it goes out of scope.
class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

private:
  int fd_ = -1;
};

// A connected pair of stream sockets: [0] for the code under test, [1] for
// the test's own end.
void make_socket_pair(unique_fd *ours, unique_fd *theirs);

// Reads up to want bytes, giving up when nothing more arrives within
// timeout_ms. Returns what arrived.
std::string read_bytes(int fd, size_t want, int timeout_ms = 2000);

// True when the far end has closed the connection (end of file) within
// timeout_ms, with no further bytes before it.
bool reads_end_of_file(int fd, int timeout_ms = 2000);

// Sends all of bytes.
void send_bytes(int fd, const std::string &bytes);

// The far end of a cable whose probe for batches it has answered: takes
// the tool's probe for batches of several frames (its first batch) and
// answers it as a peer without them (the two writes made) or, with yes, as
// one that runs them. False when something else came.
bool answer_frames_probe(int fd, bool yes = false);

// Connects a plain stream socket to path; -1 on failure.
int connect_to(const std::string &path);

// Makes a socket file at path that nobody listens on (a server that died).
void make_stale_socket(const std::string &path);

// A directory of its own for a test's sockets, removed with its contents
// (under /tmp, so that a socket's path stays short).
using socket_dir = scratch_dir;

// Bytes written as text for failure messages: "43 00 44 00 53".
std::string hex(const std::string &bytes);
