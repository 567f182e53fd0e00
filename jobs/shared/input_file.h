// SPDX-License-Identifier: GPL-2.0-or-later
// A file a tool reads ("rb"), closed on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

class input_file {
public:
  explicit input_file(const char *path);
  ~input_file();
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Reads up to size bytes: the count read (0 at the end of the file), or -1
  // when reading failed (a directory, an I/O error); a partial block before
  // an error is not returned as data.
  long read(uint8_t *buffer, size_t size);

  // Reads and drops bytes until offset; false on a read error. Ending early
  // at the end of the file is not an error.
  bool skip_to(long offset);

  // The file's size when it is a regular file, known before reading.
  std::optional<uint64_t> regular_size() const;

  void close();

private:
  std::FILE *file_;
  long position_ = 0;
};
