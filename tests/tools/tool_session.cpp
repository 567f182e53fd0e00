// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_session.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tool_e2e.h"

namespace {

// A file that cannot be opened gives an empty list, the same as an empty one, so the pollers below
// simply keep waiting until the log exists. Each call reads the whole file again, and a last line
// still without its newline is returned too.
std::vector<std::string> lines_of(const std::string &file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  return lines;
}

bool has_line_with_prefix(const std::string &file, const std::string &prefix) {
  for (const auto &l : lines_of(file))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Whether the process is stopped (state T in /proc/PID/stat, after the
// command's name in parentheses).
bool process_stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The last parenthesis counts, since the command's name may itself hold one: in "12 (a) b) T 1"
  // the state stands two characters after the second. A process that is gone gives an empty
  // string, hence false.
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

}  // namespace

served_cartridge::served_cartridge(const std::vector<std::string> &options, cartridge_at where) {
  // No server is started here, so server_pid() stays -1 and the pause and freeze in run_session do
  // nothing. The options travel one to a line, so none may contain a newline.
  if (where == cartridge_at::in_process) {
    in_process_ = true;
    in_process_options_ = "--log-file\n" + dir_.path("log") + "\n";
    for (const auto &o : options) in_process_options_ += o + "\n";
    return;
  }
  std::vector<std::string> args = {"--log-file", dir_.path("log")};
  args.insert(args.end(), options.begin(), options.end());
  server_ = std::make_unique<cartsim_server>(dir_.path("cable.sock"), args, dir_.path("stderr"));
  ready_ = server_->ready();
}

// Members go in reverse order of declaration: the server ends before the directory holding its
// socket and log.
served_cartridge::~served_cartridge() = default;

std::string served_cartridge::program(const std::string &tool) const {
  return in_process_ ? in_process_tool_program(tool) : tool_program(tool);
}

// run_session does not fetch this by itself; a test running in process has to put it into the
// session's env.
std::map<std::string, std::string> served_cartridge::environment() const {
  if (!in_process_) return {};
  return {{"CARTSIM_IN_PROCESS", in_process_options_}};
}

std::vector<std::string> served_cartridge::log() const { return lines_of(dir_.path("log")); }

// The log is looked at before the clock, so even a limit of 0 seconds gets one look.
bool served_cartridge::wait_for_line(const std::string &prefix, int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!has_line_with_prefix(dir_.path("log"), prefix)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

session_result run_session(const session_options &options) {
  process_options run;
  run.argv = options.argv;
  run.cwd = options.cwd;
  run.env = options.env;
  // Assigned after env is copied, so port wins over a CARTLINK_LPT1 given there.
  run.env["CARTLINK_LPT1"] = options.port;
  // The byte protocol unless a test asks otherwise: what these sessions show
  // (a signal in the middle of a transfer, the progress line as it is drawn)
  // needs a transfer that takes its time.
  run.env.emplace("CARTLINK_CABLE_BATCHES", "0");
  for (const char *name : {"CARTLINK_LPT2", "CARTLINK_LPT3", "CARTLINK_LPT4"}) run.env[name] = "";
  run.out = options.out;
  run.err = options.err;
  run.terminal_columns = options.terminal_columns;
  run.terminal_columns_at_signal = options.terminal_columns_at_signal;
  run.time_limit_seconds = options.time_limit_seconds;
  // The hooks are set in stages and a later assignment replaces an earlier one: first the caller's
  // own condition or the log line, then the freeze, then the pause.
  if (options.signal != 0 && options.signal_when) {
    run.signal = options.signal;
    run.signal_when = options.signal_when;
  } else if (options.signal != 0 && options.cartridge != nullptr) {
    const served_cartridge *cartridge = options.cartridge;
    const std::string prefix = options.signal_after;
    run.signal = options.signal;
    run.signal_when = [cartridge, prefix](pid_t) {
      for (const auto &l : cartridge->log())
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    };
  }
  // The pause: stop_when ends nothing here (its answer stays empty); it is
  // the runner's hook that is asked every 10 ms.
  struct pause_state {
    bool stopped = false;
    bool continued = false;
    std::chrono::steady_clock::time_point since;
  };
  // Shared, because the hooks change this state during the run and it is read again after
  // run_process returns.
  auto pause = std::make_shared<pause_state>();
  // The hooks are set up only for a pid above 0: kill() with -1 would signal every process the
  // user may reach.
  const pid_t server = options.cartridge ? options.cartridge->server_pid() : -1;
  // The freeze: the signal once the server has stopped itself; the server
  // continued in the same check, right after the signal has gone out.
  struct freeze_state {
    bool signalled = false;
    bool continued = false;
  };
  auto freeze = std::make_shared<freeze_state>();
  if (options.signal != 0 && options.signal_in_freeze && server > 0) {
    const served_cartridge *cartridge = options.cartridge;
    const std::string prefix = options.signal_after;
    run.signal_when = [freeze, cartridge, prefix, server](pid_t) {
      // Only noted here, with the SIGCONT left to stop_when: the signal goes out after this
      // returns true, and a server continued now could answer the tool first.
      freeze->signalled =
          process_stopped(server) && has_line_with_prefix(cartridge->log_path(), prefix);
      return freeze->signalled;
    };
    run.stop_when = [freeze, server](double) {
      if (freeze->signalled && !freeze->continued) freeze->continued = kill(server, SIGCONT) == 0;
      return std::string();
    };
  }
  if (!options.pause_after.empty() && server > 0) {
    const served_cartridge *cartridge = options.cartridge;
    const std::string prefix = options.pause_after;
    const auto length = std::chrono::duration<double>(options.pause_seconds);
    run.stop_when = [pause, cartridge, prefix, server, length](double) {
      const auto now = std::chrono::steady_clock::now();
      // One pause a session: stopped is never reset, so later lines with the prefix do nothing.
      // With 0.3 seconds, the server continues at the first check at least 0.3 seconds after the
      // stop.
      if (!pause->stopped) {
        for (const auto &l : cartridge->log())
          if (l.rfind(prefix, 0) == 0) {
            kill(server, SIGSTOP);
            pause->stopped = true;
            pause->since = now;
            break;
          }
      } else if (!pause->continued && now - pause->since >= length) {
        kill(server, SIGCONT);
        pause->continued = true;
      }
      return std::string();
    };
    if (options.signal != 0 && options.signal_in_pause) {
      run.signal = options.signal;
      run.signal_when = [pause](pid_t) {
        // The signal's window opens 50 ms into the pause and closes when the server is continued,
        // so pause_seconds must be well above 0.05.
        return pause->stopped && !pause->continued &&
               std::chrono::steady_clock::now() - pause->since >= std::chrono::milliseconds(50);
      };
    }
  }
  process_result r = run_process(run);
  // The tool may end while the server is still stopped. A stopped process does not act on SIGTERM
  // until continued, so the cartridge could not be shut down normally.
  if (pause->stopped && !pause->continued) kill(server, SIGCONT);
  // Sent even if the freeze never came, as SIGCONT does not disturb a running process.
  if (options.signal_in_freeze && server > 0 && !freeze->continued) kill(server, SIGCONT);
  session_result result;
  result.status = r.status;
  result.timed_out = r.timed_out;
  result.signal_sent = r.signal_sent;
  result.paused = pause->stopped;
  result.seconds_after_signal = r.seconds_after_signal;
  result.out = r.out;
  result.err = r.err;
  result.terminal = r.terminal;
  return result;
}

// Goes through the bytes once, with shown telling whether a progress line is on the screen. For
// example "a\r50%\x1b[K\r\x1b[Kb" gives the text "ab", one drawn line "50%", one clear and no
// problems.
terminal_reading read_terminal(const std::string &bytes) {
  static const std::string erase = "\x1b[K";
  terminal_reading reading;
  bool shown = false;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\r') {
      size_t end = bytes.find(erase, i + 1);
      std::string drawn =
          end == std::string::npos ? std::string() : bytes.substr(i + 1, end - i - 1);
      // A control character before the next erase means that the erase belongs to something later.
      // The carriage return is then kept as text and reading goes on at the byte after it.
      if (end == std::string::npos || drawn.find_first_of("\r\n\x1b") != std::string::npos) {
        reading.problems.push_back("a carriage return that is no progress line at byte " +
                                   std::to_string(i));
        reading.text += bytes[i++];
        continue;
      }
      if (drawn.empty()) {
        ++reading.clears;
        shown = false;
      } else {
        reading.drawn.push_back(drawn);
        // Drawing over a line already shown is no problem; only other output is.
        shown = true;
      }
      i = end + erase.size();
      continue;
    }
    if (shown) {
      reading.problems.push_back("output written over the progress line at byte " +
                                 std::to_string(i));
      // Reset so that a run of stray bytes is reported once: "\r50%\x1b[Kab" gives a single
      // problem, at byte 7.
      shown = false;
    }
    reading.text += bytes[i++];
  }
  if (shown) reading.problems.push_back("the progress line is left on the screen at the end");
  return reading;
}
