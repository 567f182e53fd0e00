// SPDX-License-Identifier: GPL-2.0-or-later
// The lines that show what the link does, one per cartridge command: on
// stderr with -v (-vv adds the handshake figures), and in a log file with
// --log FILE or, for the classic tools, CARTLINK_LOG=FILE. Off, nothing is
// observed at all.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// A file the job reads or writes, which the log may not be: the log's lines
// would land in the data, or the data's atomic replace would lose the log.
struct job_file {
  std::string path;  // "-": standard input (read) or output (written)
  bool written = false;
  std::string role;  // for the message: "the file put reads"
};

// The job's file that log_file names (file_identity.h: the same words, or the
// same file through links, "./x", ".."; "-" by its descriptor), or null. A
// character device (/dev/null, a terminal) keeps nothing and may be both.
std::optional<job_file> log_clash(const std::string &log_file, const std::vector<job_file> &files);

// "'./d.bin' is 'd.bin', the file put reads; the log needs a file of its
// own": the refusal of that clash, with each name as quote makes it (what:
// "log", or "trace").
std::string log_clash_text(const std::string &log_file, const job_file &clash,
                           std::string (*quote)(const std::string &), const char *what = "log");

// The wire trace of CARTLINK_TRACE, which the port truncates and writes, is
// held to the same rule: "CARTLINK_TRACE: 'd.bin' is the file put reads;
// the trace needs a file of its own" when it is one of files (the job's, and
// the log), else "".
std::string trace_clash(const std::vector<job_file> &files,
                        std::string (*quote)(const std::string &));

// Starts the lines: verbosity 0 (none on stderr), 1 or 2; a log file ("" for
// none) is appended to, each line with its date. Returns "" or why the log
// file cannot be written. A FIFO is opened without waiting for a reader: one
// that no program reads is refused.
std::string start_link_log(int verbosity, const std::string &log_file);

// Opens path to append, as the log file is: without waiting for the reader
// of a FIFO. Null with errno set when it cannot: ENXIO for a FIFO that no
// program reads (another device missing is ENODEV).
std::FILE *open_log_file(const std::string &path);

// How the log ended (end_link_log): lost when a line or the file's close
// failed, or the file never opened; problem is the first failure, in words
// ("cannot write the log FILE: REASON"), or "" when start_link_log has said
// it already.
struct link_log_end {
  bool lost = false;
  std::string problem;
};

// Flushes and closes the log file, every result checked.
link_log_end end_link_log();

// Stops the lines and forgets the log: after the end of one job of a
// process that runs several (cartlink serve).
void reset_link_log();

// For the classic tools: the log of CARTLINK_LOG when it is set and not
// empty. A file that cannot be written is one line on stderr, and the tool
// goes on without it. One that is the tool's own file (file, or null for a
// tool without one) is refused in one line on stderr: false, and the tool
// ends before the port is touched; so is a CARTLINK_TRACE that is that file
// or the log.
bool start_link_log_from_environment(const job_file *file);
