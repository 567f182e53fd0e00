// SPDX-License-Identifier: GPL-2.0-or-later
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "json_record.h"

// Starts a child with its outputs on pipes, a pseudo-terminal or files, gathers the bytes while it
// runs, and reaps it. run_process builds the environment and opens the ends before it forks, then
// goes through two loops: poll and read until the outputs have closed, then waitpid without
// blocking until the child is gone. Both loops call the same check, which holds the time limit,
// the one-off signal and the watch, so these still work once the outputs are closed. When check
// returns false, the group has been sent SIGKILL and only the reaping is left.
extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Environment of the child: ours, with the options' changes.
std::vector<std::string> child_environment(const process_options &options) {
  std::vector<std::string> result;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names set in env are dropped here so that the loop below adds them back once, without a
    // duplicate. A name in both env and unset_env therefore ends up set.
    bool dropped = options.env.count(name) != 0 || name == "COLUMNS" || name == "LINES";
    for (const auto &u : options.unset_env) dropped = dropped || u == name;
    if (!dropped) result.push_back(entry);
  }
  for (const auto &[name, value] : options.env) result.push_back(name + "=" + value);
  return result;
}

// The parent's ends of the child's output, closed on every path.
struct output_ends {
  int terminal = -1, out = -1, err = -1;                    // read here
  int terminal_child = -1, out_child = -1, err_child = -1;  // given to the child
  ~output_ends() {
    for (int fd : {terminal, out, err, terminal_child, out_child, err_child})
      if (fd >= 0) close(fd);
  }
  // The parent must let go of the write ends after the fork: while it holds one, read never
  // reports the end of that output. The -1 keeps the destructor from closing the number again.
  void close_child_ends() {
    for (int *fd : {&terminal_child, &out_child, &err_child}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

// On false, some ends may already be open; the caller's output_ends closes them. A stream on the
// terminal leaves its own pair at -1, and a file sets the child's end alone, so neither gets a
// pipe to read.
bool open_ends(const process_options &options, output_ends &ends) {
  if (options.out == stream_to::terminal || options.err == stream_to::terminal) {
    winsize size{};
    size.ws_col = options.terminal_columns;
    size.ws_row = options.terminal_columns != 0 ? 24 : 0;
    if (openpty(&ends.terminal, &ends.terminal_child, nullptr, nullptr, &size) != 0) return false;
    // Raw: the bytes the child writes arrive as they are ("\n" stays "\n").
    termios raw;
    tcgetattr(ends.terminal_child, &raw);
    cfmakeraw(&raw);
    tcsetattr(ends.terminal_child, TCSANOW, &raw);
    // openpty takes no close-on-exec flag, so it is set afterwards. The copies dup2 makes in the
    // child do not inherit it and stay open in the program.
    fcntl(ends.terminal, F_SETFD, FD_CLOEXEC);
    fcntl(ends.terminal_child, F_SETFD, FD_CLOEXEC);
  }
  auto open_one = [&](stream_to where, const std::string &file, int &mine, int &child) {
    if (where == stream_to::pipe) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return false;
      mine = fds[0];
      child = fds[1];
    } else if (where == stream_to::file) {
      child = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (child < 0) return false;
    }
    return true;
  };
  return open_one(options.out, options.out_file, ends.out, ends.out_child) &&
         open_one(options.err, options.err_file, ends.err, ends.err_child);
}

// A child ended by SIGTERM (15) gives 143, as a shell reports it.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

process_result run_process(const process_options &options) {
  process_result result;
  std::vector<std::string> env_strings = child_environment(options);
  // These hold pointers into options.argv and env_strings, which must stay unchanged until execve.
  // They are built before the fork, so the child need not allocate memory for them.
  std::vector<char *> argv, envp;
  for (const auto &a : options.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  output_ends ends;
  if (!open_ends(options, ends)) return result;
  const auto started = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(options.out == stream_to::terminal ? ends.terminal_child : ends.out_child, 1);
    dup2(options.err == stream_to::terminal ? ends.terminal_child : ends.err_child, 2);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // A failed chdir ends the child with 126 and a failed execve with 127, so the caller sees
    // these as ordinary exit statuses. A relative argv[0] is resolved after this change of
    // directory.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Comes after the dup2 calls, so that 0, 1 and 2 can be closed too.
    for (int fd : options.closed_fds) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ends.close_child_ends();
  if (pid < 0) return result;
  setpgid(pid, pid);  // also from here, so the group exists before any kill

  auto deadline = started + std::chrono::seconds(options.time_limit_seconds);
  std::optional<clock_type::time_point> kill_at;  // after a SIGTERM from stop_when
  struct source {
    // Points into ends, so closing a source also marks it closed for the destructor.
    int *fd;
    std::string *sink;
  };
  std::vector<source> sources;
  if (ends.terminal >= 0) sources.push_back({&ends.terminal, &result.terminal});
  if (ends.out >= 0) sources.push_back({&ends.out, &result.out});
  if (ends.err >= 0) sources.push_back({&ends.err, &result.err});
  const bool watching = options.signal_when || options.stop_when;
  clock_type::time_point signalled;
  // The checks between reads: the time limit, the signal, the watch. False
  // once the child has been killed.
  auto check = [&]() {
    const auto now = clock_type::now();
    if (now >= deadline || (kill_at && now >= *kill_at)) {
      // Stays false when only the grace period after SIGTERM has run out. The negative pid below
      // addresses the whole group.
      result.timed_out = now >= deadline;
      kill(-pid, SIGKILL);
      return false;
    }
    if (options.signal_when && !result.signal_sent && options.signal_when(pid)) {
      // The new size is set before the signal, so a handler that asks for the width gets the new
      // one.
      if (options.terminal_columns_at_signal != 0 && ends.terminal >= 0) {
        winsize size{};
        size.ws_col = options.terminal_columns_at_signal;
        size.ws_row = 24;
        ioctl(ends.terminal, TIOCSWINSZ, &size);
      }
      kill(pid, options.signal);
      result.signal_sent = true;
      signalled = now;
    }
    if (options.stop_when && result.stopped_because.empty()) {
      std::string why = options.stop_when(std::chrono::duration<double>(now - started).count());
      if (!why.empty()) {
        result.stopped_because = why;
        kill(pid, SIGTERM);
        kill_at = now + std::chrono::seconds(options.stop_grace_seconds);
      }
    }
    return true;
  };

  bool alive = true;
  while (alive && !sources.empty()) {
    if (!(alive = check())) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    // With callbacks to ask, poll wakes every 10 ms; otherwise it may sleep until the deadline.
    // The lower bound of 1 matters because a negative timeout would make poll wait for ever, and
    // 0.4 ms left is cut to 0.
    int wait_ms = watching || kill_at ? 10 : static_cast<int>(std::max<long>(left.count(), 1));
    std::vector<pollfd> fds;
    for (const auto &s : sources) fds.push_back({*s.fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;
    // Goes backwards because erasing entry i shifts those after it: with two outputs closing
    // together, 1 goes first and 0 still matches fds[0]. After EINTR revents are still 0, so
    // nothing is read.
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].sink->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {  // a terminal with no writer left reads EIO
        close(*sources[i].fd);
        *sources[i].fd = -1;
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }

  int status = 0;
  // The outputs closing does not mean the child is gone; bound the wait too.
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return result;
    if (alive && !check()) alive = false;
    if (!alive) {
      // May block, since SIGKILL has been sent and cannot be caught or ignored.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(watching ? 10000 : 1000);
  }
  const auto ended = clock_type::now();
  result.seconds = std::chrono::duration<double>(ended - started).count();
  if (result.signal_sent)
    result.seconds_after_signal = std::chrono::duration<double>(ended - signalled).count();
  result.status = exit_status(status);
  if (WIFSIGNALED(status)) result.killed_by = WTERMSIG(status);
  record_json_run(options.argv, options.out == stream_to::pipe, result);
  return result;
}

const std::string &terminal_unavailable() {
  static const std::string reason = [] {
    int terminal = -1, child = -1;
    if (openpty(&terminal, &child, nullptr, nullptr, nullptr) != 0)
      return std::string("openpty: ") + std::strerror(errno);
    // Both ends are closed again, so the probe leaves no descriptor behind.
    close(terminal);
    close(child);
    return std::string();
  }();
  return reason;
}
