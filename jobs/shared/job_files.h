// SPDX-License-Identifier: GPL-2.0-or-later
// The files a job is given by name. A local run reaches them on this
// machine; a job that `cartlink serve` runs for another machine reaches them
// on that machine, through the session (docs/remote.md), so the server never
// opens a path a client named. The jobs open, stat and create every file
// they are given through these functions, and output_file follows them too.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Where the files of the running job are, when they are not on this machine.
class served_files {
public:
  virtual ~served_files() = default;
  // As fopen(path, "rb"); "-" is the far end's standard input. The stream
  // stays the session's: close it with job_close_read. nullptr, errno set.
  virtual std::FILE *open_read(const std::string &path) = 0;
  // The size of a stream open_read gave, when it is a regular file there.
  virtual std::optional<uint64_t> regular_size(std::FILE *stream) = 0;
  virtual void close_read(std::FILE *stream) = 0;
  // As stat or lstat: 0, or -1 with errno set.
  virtual int stat(const std::string &path, struct stat *st, bool follow) = 0;
  // As fopen(path, "a"), for the log; nullptr, errno set.
  virtual std::FILE *open_append(const std::string &path) = 0;
  // An output file there, made by output_file's rules at the far end: an
  // id, or -1 with errno set.
  virtual int open_output(const std::string &path, uint64_t reserve) = 0;
  virtual bool write_output(int id, const void *data, size_t size) = 0;
  // 0, or the errno of the failed commit (the path keeps what it had).
  virtual int commit_output(int id) = 0;
  virtual void discard_output(int id) = 0;
};

// nullptr (the default): the files are this machine's.
void set_served_files(served_files *files);
served_files *files_served();

// fopen(path, "rb"), or stdin for "-" (EBADF when it was closed at the
// start); close with job_close_read.
std::FILE *job_open_read(const std::string &path);
void job_close_read(const std::string &path, std::FILE *stream);
// The size of a stream job_open_read gave, when it is a regular file.
std::optional<uint64_t> job_regular_size(std::FILE *stream);
int job_stat(const std::string &path, struct stat *st);
int job_lstat(const std::string &path, struct stat *st);
std::FILE *job_open_append(const std::string &path);
