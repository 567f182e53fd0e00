// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, peer side: listens on a Unix-domain socket path and
// serves one tool connection after another, driving a cable_peer with the
// messages it receives ('D' v, 'C' v, 'S', each 'S' answered with one byte).
// Single-threaded; every wait can be ended through a stop flag that a
// signal handler sets, or a descriptor such as a signalfd (cable_stop).
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include <sys/types.h>

#include "cable_peer.h"

// A listening socket bound to a path. close() (also run by the destructor)
// removes the socket file again, unless another server has replaced it since.
class cable_listener {
public:
  cable_listener() = default;
  ~cable_listener() { close(); }
  cable_listener(const cable_listener &) = delete;
  cable_listener &operator=(const cable_listener &) = delete;

  // Binds and listens at path. A stale socket file that nobody listens on is
  // replaced. Fails with *error set when a live server answers at path
  // ("socket PATH is in use by a running server"), when path exists and is
  // not a socket, or when the socket cannot be made.
  bool listen(const std::string &path, std::string *error);
  void close();

  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Results of the serve functions.
enum cable_serve_result : int {
  CABLE_CONNECTION_ENDED = 0,    // the tool closed its end, or the peer hung up
  CABLE_STOPPED = 1,             // *stop became non-zero; a connection in progress was closed
  CABLE_CONNECTION_BROKEN = -1,  // the connection was closed on a bad message or socket error
  CABLE_ACCEPT_FAILED = -2,      // the listening socket failed
};

// What ends the server's waits besides the tool. flag: a flag that a signal
// handler sets. fd: a descriptor (a signalfd) that the waits watch too; when
// it becomes readable, wake() is called, and serving stops once it returns
// true. Either may be left out.
struct cable_stop {
  const volatile std::sig_atomic_t *flag = nullptr;
  int fd = -1;
  std::function<bool()> wake;
};

// Waits for one tool to connect on listen_fd and serves it until it closes
// its end, the peer wants_hangup(), or *stop becomes non-zero (stop may be
// null). Once stopped, messages the tool has already sent are still handed
// to the peer (a tool that has ended leaves its last writes queued), then
// the connection is closed. Calls peer.on_connect() and peer.on_disconnect()
// around the connection. For the two negative results *error says what
// happened.
int cable_serve_one(int listen_fd, cable_peer &peer, const volatile std::sig_atomic_t *stop,
                    std::string *error);
int cable_serve_one(int listen_fd, cable_peer &peer, const cable_stop &stop, std::string *error);

// Serves connection after connection until *stop becomes non-zero (result
// CABLE_STOPPED) or the listening socket fails (CABLE_ACCEPT_FAILED, *error
// set). A connection that ends with an error is passed to report (if set)
// and serving goes on.
int cable_serve(int listen_fd, cable_peer &peer, const volatile std::sig_atomic_t *stop,
                const std::function<void(const std::string &)> &report, std::string *error);
int cable_serve(int listen_fd, cable_peer &peer, const cable_stop &stop,
                const std::function<void(const std::string &)> &report, std::string *error);
