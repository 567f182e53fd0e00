// SPDX-License-Identifier: GPL-2.0-or-later
#include "whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job_files.h"

// Reads a whole file in chunks of up to 64 KiB and puts a failed read into words. The status and
// error set here are what whole_file_problem needs, with the same path and limit.
whole_file_status read_whole_file(const std::string &path, uint64_t limit,
                                  std::vector<uint8_t> &bytes, int &error) {
  bytes.clear();
  error = 0;
  // An errno left by earlier code must not pass for the reason of this failure; where none is set,
  // EIO stands in.
  errno = 0;
  std::FILE *stream = job_open_read(path);
  if (stream == nullptr) {
    error = errno != 0 ? errno : EIO;
    return whole_file_status::cannot_open;
  }
  uint8_t buffer[65536];
  whole_file_status status = whole_file_status::read;
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, stream);
    if (std::ferror(stream)) {
      error = errno != 0 ? errno : EIO;
      status = whole_file_status::read_error;
      break;
    }
    // Tested before the insert, so bytes never grows past limit: with limit 10, a 10-byte file is
    // read and an 11-byte one is too_large.
    if (bytes.size() + n > limit) {
      status = whole_file_status::too_large;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (n == 0) break;
  }
  job_close_read(path, stream);
  // Chunks read before a failure are dropped, so the caller gets no partial file.
  if (status != whole_file_status::read) bytes.clear();
  return status;
}

std::string whole_file_problem(whole_file_status status, const std::string &path, uint64_t limit,
                               int error) {
  const std::string name = path == "-" ? "standard input" : path;
  switch (status) {
    case whole_file_status::cannot_open:
      return "Cannot open file [" + name + "]: " + std::strerror(error) + ".";
    case whole_file_status::read_error:
      return "Cannot read " + name + ": " + std::strerror(error) + ".";
    case whole_file_status::too_large:
      return name + " is larger than " + std::to_string(limit) +
             (limit == 1 ? " byte." : " bytes.");
    case whole_file_status::read:
      break;
  }
  return "";
}
