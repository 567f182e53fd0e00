// SPDX-License-Identifier: GPL-2.0-or-later
// The remote protocol's frames on a byte stream (ssh's pipes): each one a
// 4-byte big-endian length, at most REMOTE_MESSAGE_LIMIT, and its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "remote_protocol.h"

class remote_reader {
public:
  explicit remote_reader(int fd) : fd_(fd) {}

  enum class result {
    message,      // m holds the next message
    closed,       // the stream ended between two frames
    interrupted,  // a signal cut the wait short; what was read is kept
    failed,       // problem says why: a read error, an end inside a frame,
                  // a length of 0 or over the limit, a frame that does not decode
  };

  // Waits for the next whole frame and decodes it as from sent it.
  result read(remote_side from, remote_message &m, std::string &problem);

  // The next frame from what was read already, without reading: message,
  // closed when no whole frame is there yet, or failed.
  result next_buffered(remote_side from, remote_message &m, std::string &problem);

private:
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // where the unread bytes begin
};

// Writes a whole frame, again after EINTR; false (errno set) when the
// descriptor fails or has gone.
bool remote_write(int fd, const std::vector<uint8_t> &frame);
