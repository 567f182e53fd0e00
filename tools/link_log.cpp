// SPDX-License-Identifier: GPL-2.0-or-later
#include "link_log.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cartlink.h"
#include "job_files.h"
#include "progress.h"

namespace {

struct log_state {
  int verbosity = 0;
  std::FILE *file = nullptr;
  std::chrono::steady_clock::time_point started;
  // The command before, to count the tries of one block.
  char last_command = 0;
  uint32_t last_address = 0;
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

void observe(const link_command_report &r, bool done, void *) {
  if (!done) {
    state.started = std::chrono::steady_clock::now();
    return;
  }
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
  if (state.file) {
    std::fprintf(state.file, "%s %s\n", clock_text(true).c_str(),
                 describe(r, state.tries, ms, true).c_str());
    std::fflush(state.file);
  }
}

}  // namespace

std::string start_link_log(int verbosity, const std::string &log_file) {
  state.verbosity = verbosity;
  if (!log_file.empty()) {
    state.file = job_open_append(log_file);
    if (!state.file) return "cannot write the log " + log_file + ": " + std::strerror(errno);
  }
  if (state.verbosity > 0 || state.file) link_set_observer(observe, nullptr);
  return "";
}

void end_link_log() {
  link_set_observer(nullptr, nullptr);
  if (state.file) std::fclose(state.file);
  state = log_state{};
}

void start_link_log_from_environment() {
  const char *file = std::getenv("CARTLINK_LOG");
  if (!file || !*file) return;
  if (std::string problem = start_link_log(0, file); !problem.empty())
    std::fprintf(stderr, "CARTLINK_LOG: %s\n", problem.c_str());
}
