// SPDX-License-Identifier: GPL-2.0-or-later
#include "soak_process.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "process_runner.h"

// Maps a process_watch onto the shared process runner and its result back onto a process_outcome,
// and adds small whole-file helpers. Output goes to files, so a check can read it once the run has
// ended.
process_outcome run_process(const std::vector<std::string> &argv, const std::string &dir,
                            const std::string &stdout_file, const std::string &stderr_file,
                            const process_watch &watch) {
  process_options options;
  options.argv = argv;
  options.cwd = dir;
  options.out = options.err = stream_to::file;
  options.out_file = stdout_file;
  options.err_file = stderr_file;
  // The time limit is the watch's to report, as an interruption; the hard
  // limit only backs it up.
  options.time_limit_seconds = static_cast<int>(watch.time_limit) + 60;
  options.stop_when = [&watch](double t) -> std::string {
    // Tested before should_stop, so past the limit the reason is "time limit" whatever the
    // callback would say. With a limit of 900 the runner's own limit is 960.
    if (t > watch.time_limit) return "time limit";
    return watch.should_stop ? watch.should_stop(t) : std::string();
  };
  const process_result r = ::run_process(options);
  process_outcome outcome;
  outcome.started = r.status != -1;
  outcome.interrupted = !r.stopped_because.empty() || r.timed_out;
  outcome.why_interrupted = r.timed_out ? "time limit" : r.stopped_because;
  outcome.seconds = r.seconds;
  // Only one of the two is set: after a signal exit_status stays -1, otherwise signal stays 0.
  if (r.killed_by != 0)
    outcome.signal = r.killed_by;
  else
    outcome.exit_status = r.status;
  return outcome;
}

bool read_file(const std::string &path, std::string &content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file sets failbit on s, not an error here: content becomes empty and the result is
  // true.
  s << in.rdbuf();
  content = s.str();
  return true;
}

bool write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing first lets a failed buffered write, like a failed open, show in the result.
  return static_cast<bool>(out.flush());
}

bool file_exists(const std::string &path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}
