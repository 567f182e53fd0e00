// SPDX-License-Identifier: GPL-2.0-or-later
#include "program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "job_files.h"

// Keeps the start of a program file in one buffer that grows on demand. A stream must be set
// first, by open or read_from. Sequential reads all go through reach, so the stream stands just
// after the last byte in bytes_; read_at looks beyond the limit with pread, which leaves that
// position alone. Only a stream opened here is closed here.
program_file::~program_file() {
  if (owned_) job_close_read(path_, stream_);
}

bool program_file::open(const std::string &path) {
  owned_ = true;
  path_ = path;
  errno = 0;
  stream_ = job_open_read(path);
  if (stream_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  size_ = job_regular_size(stream_);
  return true;
}

reach_result program_file::reach(uint64_t end) {
  if (bytes_.size() >= end) return reach_result::reached;
  // A regular file shorter than end is read to its end, as far as the
  // limit goes, so that the bytes it has can be told.
  const uint64_t want = size_ ? std::min(end, *size_) : end;
  // Nothing is read in this case. For end 0x300000, a regular file of 0x280000 bytes gives
  // file_ends, while a pipe gives too_large.
  if (want > LARGEST_PROGRAM_FILE)
    return want < end ? reach_result::file_ends : reach_result::too_large;
  const size_t had = bytes_.size();
  bytes_.resize(static_cast<size_t>(want));
  size_t got = had;
  while (got < want && !ended_) {
    errno = 0;
    const size_t n = std::fread(bytes_.data() + got, 1, bytes_.size() - got, stream_);
    got += n;
    if (std::ferror(stream_)) {
      error_ = errno != 0 ? errno : EIO;
      bytes_.resize(got);
      return reach_result::read_error;
    }
    if (n == 0) ended_ = true;
  }
  // Drops the zeros that resize added beyond the bytes really read.
  bytes_.resize(got);
  return got >= end ? reach_result::reached : reach_result::file_ends;
}

bool program_file::read_at(uint64_t offset, size_t size, std::vector<uint8_t> &out) {
  const uint64_t end = offset + size;
  if (end <= LARGEST_PROGRAM_FILE) {
    if (reach(end) != reach_result::reached) return false;
    out.assign(bytes_.begin() + static_cast<long>(offset), bytes_.begin() + static_cast<long>(end));
    return true;
  }
  if (!size_ || end > *size_) return false;
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fileno(stream_), out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file has become shorter than size_, taken when it was opened.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool program_file::goes_past(uint64_t end) {
  if (size_) return *size_ > end;
  // For a pipe, one byte past end must arrive to prove there is more; it stays in bytes_ for later
  // calls.
  return bytes_.size() > end ||
         (end < LARGEST_PROGRAM_FILE && reach(end + 1) == reach_result::reached);
}
