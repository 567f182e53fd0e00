// SPDX-License-Identifier: GPL-2.0-or-later
#include "link_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cartlink.h"
#include "file_identity.h"
#include "interrupt.h"
#include "job_files.h"
#include "progress.h"

namespace {

// Turns the report of each link command into one line of text, for stderr when the verbosity is
// above 0 and for a log file when one is open. The single state below carries everything between
// calls: start_link_log fills it and registers observe, which runs before and after each command,
// and end_link_log closes the file and hands back the first failure. The clash checks compare the
// log with a job's own files and belong before start_link_log, because opening the log creates or
// appends to it.
struct log_state {
  int verbosity = 0;
  std::FILE *file = nullptr;
  std::string path;
  bool lost = false;    // a line, or the whole log, did not reach the file
  std::string problem;  // the first failure, in words; "" once said
  std::chrono::steady_clock::time_point started;
  // The command before, to count the tries of one block.
  char last_command = 0;
  uint32_t last_address = 0;
  // No command is '\0', so the first read or write after a reset counts as try 1.
  int32_t last_length = -1;
  int tries = 0;
};

log_state state;

const char *command_word(char command) {
  switch (command) {
    case 'W':
      return "wake-up";
    case 'e':
      return "mode";
    case 'f':
      return "version";
    case 'B':
      return "rom-to-ram";
    case 'U':
      return "flash";
    case 'X':
      return "execute";
    case 'r':
      return "read";
    case 'w':
      return "write";
    default:
      return "command";
  }
}

// What came of the command, in words.
std::string verdict(const link_command_report &r) {
  char text[64];
  // Tested ahead of the negative results, so a failed wake-up reads "no answer" and not "link
  // failed".
  if (r.command == 'W') return r.result == 0 ? "answered" : "no answer";
  if (r.result < 0) {
    std::snprintf(text, sizeof text, "link failed (%d)", r.result);
    return text;
  }
  switch (r.command) {
    case 'r':
    case 'w':
      return r.result == 0 ? "checksum ok" : "checksum wrong";
    case 'e':
      std::snprintf(text, sizeof text, "0x%02x", r.result);
      return text;
    case 'f':
      std::snprintf(text, sizeof text, "%d bytes", r.result);
      return text;
    case 'X':
      return "sent";
    default:
      std::snprintf(text, sizeof text, "reply 0x%02x", r.result);
      return text;
  }
}

// "read 0x80010000+0x400: checksum ok, try 1, 3.2 ms", and with figures
// "; 2068 nibbles, 4136 status reads (2.0 a nibble), longest wait 9 of 8192".
std::string describe(const link_command_report &r, int tries, double ms, bool figures) {
  char text[256];
  std::string where;
  // A negative length marks a command without a range; a length of 0 is still shown, as "+0x0".
  if (r.length >= 0) {
    std::snprintf(text, sizeof text, " 0x%08" PRIx32 "+0x%" PRIx32, r.address,
                  static_cast<uint32_t>(r.length));
    where = text;
  } else if (r.command == 'X') {
    std::snprintf(text, sizeof text, " 0x%08" PRIx32, r.address);
    where = text;
  }
  std::snprintf(text, sizeof text, "%s%s: %s, try %d, %.1f ms", command_word(r.command),
                where.c_str(), verdict(r).c_str(), tries, ms);
  std::string line = text;
  if (figures) {
    // A command that moved no nibbles gives 0.0 here instead of a division by zero.
    const double per = r.nibbles ? static_cast<double>(r.status_reads) / r.nibbles : 0.0;
    char budget[32];
    if (r.longest_budget == 0)
      std::snprintf(budget, sizeof budget, "no limit");
    else
      std::snprintf(budget, sizeof budget, "%u", static_cast<unsigned>(r.longest_budget));
    std::snprintf(text, sizeof text,
                  "; %" PRIu32 " nibbles, %" PRIu32
                  " status reads (%.1f a nibble), longest wait %" PRIu32 " of %s",
                  r.nibbles, r.status_reads, per, r.longest_wait, budget);
    line += text;
  }
  return line;
}

// "17:42:03.512", with the date before it for the log file.
std::string clock_text(bool with_date) {
  // Seconds and milliseconds come from this one reading, so they cannot fall on different sides of
  // a second's change.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[48];
  std::strftime(text, sizeof text, with_date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &parts);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(millis));
  return out;
}

// The first line that did not reach the log; none is tried after it. A
// write that Ctrl-C cut short (a log whose reader stalls) is the stop's,
// which the run reports: no fault of the log.
void note_failure(int error) {
  // Set before the early return: an interrupted write also ends the logging, but leaves problem
  // empty. An error of 0 becomes EIO, since stdio can fail without setting errno.
  state.lost = true;
  if (error == EINTR && interrupted()) return;
  state.problem = "cannot write the log " + state.path + ": " + std::strerror(error ? error : EIO);
}

// "cannot write the log PATH: REASON", ENXIO being a FIFO no program reads
// (open_log_file gives it for that alone; a served job's open gets the
// client's).
std::string log_problem(const std::string &path, int error) {
  return "cannot write the log " + path + ": " +
         (error == ENXIO ? "a FIFO that no program reads" : std::strerror(error));
}

std::string open_log(const std::string &path) {
  // A job served to another machine appends to the client's file.
  if (files_served())
    state.file = job_open_append(path);
  else
    state.file = open_log_file(path);
  // errno must still be the one the open left, so nothing may come between the two.
  return state.file ? "" : log_problem(path, errno);
}

}  // namespace

std::FILE *open_log_file(const std::string &path) {
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO; without it the
  // open would wait for a reader.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved because the stat below can overwrite errno.
    const int error = errno;
    struct stat st;
    const bool fifo = error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    // Another device that is not there is no FIFO's ENXIO.
    errno = error == ENXIO && !fifo ? ENODEV : error;
    return nullptr;
  }
  std::FILE *file = nullptr;
  // O_NONBLOCK was wanted for the open alone. Left on, a write to a full FIFO would fail with
  // EAGAIN instead of waiting for its reader.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (file = ::fdopen(fd, "a")) == nullptr) {
    // The descriptor still belongs to this function, as fdopen has not taken it over, and close
    // may change the errno the caller reads.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

namespace {

void observe(const link_command_report &r, bool done, void *) {
  if (!done) {
    state.started = std::chrono::steady_clock::now();
    return;
  }
  // Only a read or write that directly follows one with the same address and length is another
  // try: three reads of 0x80010000+0x400 in a row give tries 1, 2 and 3, and any other command
  // between them starts again at 1. The earlier result is not looked at.
  const bool same = r.command == state.last_command && r.address == state.last_address &&
                    r.length == state.last_length && (r.command == 'r' || r.command == 'w');
  state.tries = same ? state.tries + 1 : 1;
  state.last_command = r.command;
  state.last_address = r.address;
  state.last_length = r.length;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - state.started)
          .count();
  if (state.verbosity > 0) {
    progress_clear();
    std::fprintf(stderr, "%s %s\n", clock_text(false).c_str(),
                 describe(r, state.tries, ms, state.verbosity > 1).c_str());
  }
  if (state.file && !state.lost) {
    // Cleared so that a failure which sets no errno is not reported with a stale one. The flush
    // after each line gets it out of the buffer before the next command starts.
    errno = 0;
    if (std::fprintf(state.file, "%s %s\n", clock_text(true).c_str(),
                     describe(r, state.tries, ms, true).c_str()) < 0 ||
        std::fflush(state.file) != 0)
      note_failure(errno);
  }
}

}  // namespace

// The observer goes first, so no report reaches the state while it is replaced. The file pointer
// is dropped without fclose; closing is end_link_log's work.
void reset_link_log() {
  link_set_observer(nullptr, nullptr);
  state = log_state{};
}

// Returns the first of the files that is also the log, or nothing. "-" has no path to compare, so
// the stream behind it is matched by device and inode, which finds a log that standard output is
// redirected to.
std::optional<job_file> log_clash(const std::string &log_file, const std::vector<job_file> &files) {
  struct stat log;
  const bool log_exists = stat(log_file.c_str(), &log) == 0;
  // A character device, such as a terminal or /dev/null, may be shared.
  if (log_exists && S_ISCHR(log.st_mode)) return std::nullopt;
  for (const job_file &f : files) {
    if (f.path != "-") {
      if (same_file(log_file, f.path)) return f;
      continue;
    }
    struct stat stream;
    if (log_exists && fstat(f.written ? STDOUT_FILENO : STDIN_FILENO, &stream) == 0 &&
        stream.st_dev == log.st_dev && stream.st_ino == log.st_ino)
      return f;
  }
  return std::nullopt;
}

// The middle part names the file a second time only when its path is spelled differently from the
// log's; for "-" it names the stream.
std::string log_clash_text(const std::string &log_file, const job_file &clash,
                           std::string (*quote)(const std::string &), const char *what) {
  std::string text = quote(log_file) + " is ";
  if (clash.path == "-")
    text += std::string(clash.written ? "standard output" : "standard input") + ", ";
  else if (clash.path != log_file)
    text += quote(clash.path) + ", ";
  return text + clash.role + "; the " + what + " needs a file of its own";
}

std::string trace_clash(const std::vector<job_file> &files,
                        std::string (*quote)(const std::string &)) {
  const char *trace = std::getenv("CARTLINK_TRACE");
  if (!trace || !*trace) return "";
  const std::optional<job_file> clash = log_clash(trace, files);
  return clash ? "CARTLINK_TRACE: " + log_clash_text(trace, *clash, quote, "trace") : "";
}

std::string start_link_log(int verbosity, const std::string &log_file) {
  state.verbosity = verbosity;
  if (!log_file.empty()) {
    state.path = log_file;
    // A failed open returns before the observer is registered, so stderr gets no command lines
    // either, whatever the verbosity.
    if (std::string problem = open_log(log_file); !problem.empty()) {
      state.lost = true;  // said by the caller
      return problem;
    }
  }
  if (state.verbosity > 0 || state.file) link_set_observer(observe, nullptr);
  return "";
}

link_log_end end_link_log() {
  if (state.file) {
    errno = 0;
    const bool flushed = std::fflush(state.file) == 0 && !std::ferror(state.file);
    // Kept because fclose may change errno; the flush's error is reported ahead of the close's.
    const int error = errno;
    const bool closed = std::fclose(state.file) == 0;
    if (!state.lost && (!flushed || !closed)) note_failure(flushed ? errno : error);
    state.file = nullptr;
  }
  link_log_end end{state.lost, state.problem};
  // The problem is handed out once: a second call still gives lost, but with an empty text.
  state.problem.clear();
  return end;
}

// False means a clash, already reported on stderr. A log that cannot be opened is reported too,
// but gives true, so the caller can go on without it.
bool start_link_log_from_environment(const job_file *file) {
  const char *log = std::getenv("CARTLINK_LOG");
  std::vector<job_file> files;
  if (file) files.push_back(*file);
  // The log joins the list so that the trace is checked against it as well as against the job's
  // file.
  if (log && *log) files.push_back({log, true, "the log"});
  if (const std::string clash = trace_clash(files, [](const std::string &w) { return w; });
      !clash.empty()) {
    std::fprintf(stderr, "%s\n", clash.c_str());
    return false;
  }
  if (!log || !*log) return true;
  if (file) {
    if (const std::optional<job_file> clash = log_clash(log, {*file})) {
      std::fprintf(stderr, "CARTLINK_LOG: %s\n",
                   log_clash_text(log, *clash, [](const std::string &w) { return w; }).c_str());
      return false;
    }
  }
  if (std::string problem = start_link_log(0, log); !problem.empty())
    std::fprintf(stderr, "CARTLINK_LOG: %s\n", problem.c_str());
  return true;
}
