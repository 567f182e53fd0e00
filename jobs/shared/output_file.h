// SPDX-License-Identifier: GPL-2.0-or-later
// The file dumpram and dumprom write. An existing file is never destroyed,
// changed or truncated by a failed run, and a partial file is never left
// behind. How the data will reach the path is settled when the file is
// opened, before the cartridge gets any command:
//   - renaming: the data goes to a temporary file next to the target
//     (.NAME.cartlink-partial-XXXXXX), which replaces the target once it is
//     complete and on disk;
//   - copying in place, where a rename could not keep what "wb" keeps (a
//     directory the user may not write, another user's file in a sticky
//     directory such as /tmp, a file with more than one hard link, an owner
//     that could not be given back): the data is staged in an unnamed file in
//     the temporary directory and written over the target, which is held open
//     from the start, only once every block has arrived;
//   - writing directly: a path that exists and is not a regular file (a
//     device, a FIFO) is written as it comes and never removed;
//   - served: for a job that cartlink serve runs, the file is the client's,
//     made there by these same rules (job_files.h).
// Space for the data can be reserved when the file is opened, so that a
// full disk shows before the cartridge is woken rather than after a long
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "atomic_file.h"

class output_file {
public:
  output_file() = default;
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  // False when the file cannot be written (where "wb" would fail), or when
  // the file system has no room for reserve bytes: they are set aside
  // (fallocate, the size unchanged) where the file system can, in the file
  // that takes the data and in the place it is staged in.
  bool open(const char *path, uint64_t reserve = 0);

  // False on a short write.
  bool write(const void *data, size_t size);

  // The system's reason for the last failure of open, write or commit.
  int error() const { return error_; }

  // Puts the complete data in place: flushed, synced and closed, every
  // result checked. False on any failure, which leaves the path as it was
  // (only a failure while copying in place, after space for the data was
  // reserved, can leave the target changed).
  bool commit();

  // Closes and drops what was written; the path keeps what it had.
  void discard();

private:
  enum class commit_by { nothing, writing_directly, renaming, copying_in_place, serving };

  bool open_path(const char *path);
  bool open_directly(const std::string &path);
  bool open_renaming(int target_fd, const struct stat *existing);
  bool open_in_place(int target_fd);
  bool copy_in_place();
  bool reserve(uint64_t size);
  bool failed();

  commit_by how_ = commit_by::nothing;
  std::FILE *file_ = nullptr;  // where write() puts the data (but when renaming)
  std::string target_;         // the file that gets the data
  atomic_file temp_;           // renaming: the temporary file next to the target
  int target_fd_ = -1;         // copying in place: the target, open for writing
  int served_id_ = -1;         // serving: the file's id in the session
  int error_ = 0;
};
