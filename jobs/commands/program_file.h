// SPDX-License-Identifier: GPL-2.0-or-later
// A program file for cartlink run, read from its start only as far as the
// program needs: the headers, then the bytes up to the end of the last part
// that is sent. Symbols and debug sections after that are never read, and
// nothing past the most a program can take up (the 2 MiB of main RAM and
// room for its headers) is ever held: the file is in memory once, at most
// that large.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The first bytes of a file a program can need: 2 MiB of main RAM plus
// 256 KiB for headers and the alignment of ELF segments in the file.
inline constexpr uint64_t LARGEST_PROGRAM_FILE = 0x240000;

enum class reach_result {
  reached,     // the bytes asked for are in memory
  file_ends,   // the file ends before them
  too_large,   // they lie past LARGEST_PROGRAM_FILE: not read
  read_error,  // reading failed (or a signal stopped it)
};

class program_file {
public:
  program_file() = default;
  program_file(const program_file &) = delete;
  program_file &operator=(const program_file &) = delete;
  ~program_file();

  // Opens path ("-": standard input); false when it cannot be opened.
  bool open(const std::string &path);
  // Reads a stream the caller opened and closes (as a pipe: its size is
  // not known), from where it stands.
  void read_from(std::FILE *stream) { stream_ = stream; }

  // Reads on until the first end bytes are in memory. May throw
  // std::bad_alloc.
  reach_result reach(uint64_t end);

  // The bytes read so far, from the start of the file.
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // The file's size when it is a regular file (known without reading).
  std::optional<uint64_t> size() const { return size_; }
  // Whether the file holds more than its first end bytes; reads at most
  // one byte more, and none of a regular file.
  bool goes_past(uint64_t end);
  // The size bytes at offset, for a look at a part of the file that no
  // load needs (an ELF file's section headers, at its end): from memory
  // where they are in reach, else from a regular file without moving on
  // in it. False where they cannot be had (a pipe, past the end). May throw
  // std::bad_alloc.
  bool read_at(uint64_t offset, size_t size, std::vector<uint8_t> &out);
  // The errno of a failed open or read.
  int error() const { return error_; }

private:
  std::FILE *stream_ = nullptr;
  bool owned_ = false;  // opened here, by path_
  std::string path_;
  bool ended_ = false;  // the end of the file was read
  std::optional<uint64_t> size_;
  std::vector<uint8_t> bytes_;
  int error_ = 0;
};
