// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_files.h"

#include <unistd.h>

#include <cerrno>

#include "standard_descriptors.h"

namespace {

// Sends each file request of a job to the session set here or, when there is none, to this
// machine's C library. The choice is made anew on every call, so a stream must be sized and closed
// under the setting it was opened with.
served_files *served = nullptr;

}  // namespace

void set_served_files(served_files *files) { served = files; }
served_files *files_served() { return served; }

std::FILE *job_open_read(const std::string &path) {
  if (served) return served->open_read(path);
  if (path != "-") return std::fopen(path.c_str(), "rb");
  // A standard input that was closed when the program started is
  // /dev/null now, which would read as empty.
  if (!standard_descriptor_was_closed(STDIN_FILENO)) return stdin;
  // No system call failed here, so errno is set by hand for callers that report it as after fopen.
  errno = EBADF;
  return nullptr;
}

// Takes the path given at opening: "-" means the process's own stdin, which stays open.
void job_close_read(const std::string &path, std::FILE *stream) {
  if (stream == nullptr) return;
  if (served)
    served->close_read(stream);
  else if (path != "-")
    std::fclose(stream);
}

std::optional<uint64_t> job_regular_size(std::FILE *stream) {
  if (served) return served->regular_size(stream);
  struct stat st;
  // A pipe or terminal has no length to report, so it gives nullopt, not 0.
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int job_stat(const std::string &path, struct stat *st) {
  return served ? served->stat(path, st, true) : ::stat(path.c_str(), st);
}

int job_lstat(const std::string &path, struct stat *st) {
  return served ? served->stat(path, st, false) : ::lstat(path.c_str(), st);
}

std::FILE *job_open_append(const std::string &path) {
  return served ? served->open_append(path) : std::fopen(path.c_str(), "a");
}
