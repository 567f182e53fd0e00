// SPDX-License-Identifier: GPL-2.0-or-later
// A small tmpfs mounted on a directory for one test, to show what a full
// (or read-only) disk does: mounting needs root (or CAP_SYS_ADMIN), so a
// test asks mounted() and skips where it is not allowed. Unmounted when the
// test is done.
#pragma once

#include <cstddef>
#include <string>

class small_tmpfs {
public:
  // Creates dir if need be and mounts a tmpfs of size_bytes on it.
  small_tmpfs(const std::string &dir, size_t size_bytes);
  ~small_tmpfs();
  small_tmpfs(const small_tmpfs &) = delete;
  small_tmpfs &operator=(const small_tmpfs &) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted, for the skip message.
  const std::string &problem() const { return problem_; }
  // Makes the mount read-only from now on; false when it cannot be.
  bool make_read_only();

private:
  std::string dir_;
  size_t size_ = 0;
  bool mounted_ = false;
  std::string problem_;
};
