// SPDX-License-Identifier: GPL-2.0-or-later
// A private directory in TMPDIR (/tmp where TMPDIR is unset or too long for
// a socket's address in it) for one test's files, removed with
// everything in it when the test is done.
#pragma once

#include <string>

class scratch_dir {
public:
  // Throws std::runtime_error when no directory can be made.
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string path(const std::string &name) const { return path_ + "/" + name; }
  std::string operator/(const std::string &name) const { return path(name); }

private:
  std::string path_;
};
