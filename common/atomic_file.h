// SPDX-License-Identifier: GPL-2.0-or-later
// A file that takes its target's place only once it is complete: the data
// goes to a temporary file beside the target, which is synced, renamed over
// the target, and the directory synced after, so that a crash leaves the old
// file or the new one, never half of one. Every path that does not end in
// the rename removes the temporary file.
#pragma once

#include <cstddef>
#include <string>

// How the temporary file is named: lead, the target's name, mark, six
// unique characters, suffix. The target's name is shortened so that the
// whole stays within the directory's name limit; what the name says tells a
// user who finds one left by a killed run that it is no result.
struct temp_name_pattern {
  const char *lead;
  const char *mark;
  const char *suffix;
};

class atomic_file {
public:
  atomic_file() = default;
  ~atomic_file();
  atomic_file(const atomic_file &) = delete;
  atomic_file &operator=(const atomic_file &) = delete;

  // Creates the temporary file beside target, mode 0600, close-on-exec.
  // False (errno set) when it cannot be created.
  bool create(const std::string &target, const temp_name_pattern &pattern);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &temp_path() const { return temp_; }

  // All of data, or false (errno set).
  bool write(const void *data, std::size_t size);

  // The data on disk. False (errno set) when the system says it is not.
  bool sync();

  // Synced (unless it is already), closed and renamed over the target; then
  // the directory is synced, best effort, since the rename has happened.
  // False (errno set) on any failure, which removes the temporary file and
  // leaves the target as it was.
  bool commit();

  // Closes and removes the temporary file; the target keeps what it had.
  void discard();

private:
  int fd_ = -1;
  bool synced_ = false;
  std::string target_;
  std::string temp_;
};

// The directory a path names a file in: "." for a bare name, "/" at the root.
std::string directory_of(const std::string &path);

// The last component of a path.
std::string base_of(const std::string &path);

// fsync of a directory, so that a rename in it lasts; best effort.
void sync_directory(const std::string &dir);
