// The file dumpram and dumprom write. An existing file is never destroyed
// and a partial file is never left behind: the data goes to a temporary file
// in the same directory, which replaces the path only once it is complete
// and on disk. A path that exists and is not a regular file (a device, a
// FIFO) is written directly and never removed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class output_file {
public:
  output_file() = default;
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  // False when the file cannot be written (where "wb" would fail).
  bool open(const char *path);

  // False on a short write.
  bool write(const void *data, size_t size);

  // Flushes, syncs and closes, then puts the file in place. False on any
  // failure, which leaves the path as it was.
  bool commit();

  // Closes and drops what was written; the path keeps what it had.
  void discard();

private:
  std::FILE *file_ = nullptr;
  std::string target_;  // the file that gets the data
  std::string temp_;    // the temporary file; empty when writing directly
};
