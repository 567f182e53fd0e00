// SPDX-License-Identifier: GPL-2.0-or-later
#include "remote_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t READ_CHUNK = 65536;

uint32_t frame_length(const uint8_t *p) {
  // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

remote_reader::result remote_reader::next_buffered(remote_side from, remote_message &m,
                                                   std::string &problem) {
  const size_t have = buffer_.size() - start_;
  // Here closed means that more bytes are needed; read() takes it as its cue to fetch them.
  if (have < 4) return result::closed;
  const uint32_t length = frame_length(buffer_.data() + start_);
  // Checked before the body has arrived, so a bad length fails at once and the buffer does not
  // grow to meet it.
  if (length == 0 || length > REMOTE_MESSAGE_LIMIT) {
    problem = "a message of " + std::to_string(length) + " bytes (at most " +
              std::to_string(REMOTE_MESSAGE_LIMIT) + ")";
    return result::failed;
  }
  if (have - 4 < length) return result::closed;
  const uint8_t *body = buffer_.data() + start_ + 4;
  // Moved on before decoding, so a frame that fails to decode is still consumed. body stays valid
  // because buffer_ is not changed until after the decode.
  start_ += 4 + length;
  if (!remote_decode(body, length, from, m, problem)) return result::failed;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return result::message;
}

remote_reader::result remote_reader::read(remote_side from, remote_message &m,
                                          std::string &problem) {
  for (;;) {
    result r = next_buffered(from, m, problem);
    if (r != result::closed) return r;
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
      start_ = 0;
    }
    // The buffer holds at most one frame (its length is checked first) and
    // one chunk more.
    const size_t old = buffer_.size();
    buffer_.resize(old + READ_CHUNK);
    const ssize_t n = ::read(fd_, buffer_.data() + old, READ_CHUNK);
    // Cuts off the part that read() did not fill, also on an error, or its zero bytes would pass
    // for received data.
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) return result::interrupted;
    if (n < 0) {
      problem = std::string("reading the connection failed: ") + std::strerror(errno);
      return result::failed;
    }
    // Any bytes still here are the start of an unfinished frame.
    if (buffer_.empty()) return result::closed;
    problem = "the connection ended inside a message";
    return result::failed;
  }
}

bool remote_write(int fd, const std::vector<uint8_t> &frame) {
  size_t done = 0;
  while (done < frame.size()) {
    // A pipe may take only part of the frame, so the next write resumes at done.
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so one is supplied for the caller.
    if (n == 0) errno = EPIPE;
    return false;
  }
  return true;
}
