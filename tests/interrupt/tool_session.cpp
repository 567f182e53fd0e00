/*
 * Starts programs as child processes and records how they behave, both a simulator that serves a
 * cartridge on a socket and one run of a tool. The simulator writes its log and stderr to files in
 * a temporary directory, and both readiness checks and waits work by reading those files again
 * until a line appears. A tool run collects output through pipes or a pseudo-terminal in one poll
 * loop, which can also send a signal once a log line or a callback says so. Terminal output can
 * afterwards be split into progress lines and ordinary text.
 */
#include "tool_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>

extern char **environ;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Environment of a child: ours, with the given entries replaced.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &changes) {
  std::vector<std::string> result;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Only the name before '=' is compared, so an inherited CARTLINK_LPT1=x is left out before the
    // new value is added, and no name appears twice. A change with an empty value still sets the
    // variable, as "NAME=".
    if (changes.count(entry.substr(0, entry.find('='))) == 0) result.push_back(entry);
  }
  for (const auto &[name, value] : changes) result.push_back(name + "=" + value);
  return result;
}

// The result points into strings, so the vector must outlive it and must not change before exec.
// The closing null is how execv and execve find the end.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (auto &s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Waits for pid for at most seconds; then kills its group and reaps it.
int reap(pid_t pid, int seconds, bool *timed_out = nullptr) {
  auto deadline = clock_type::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // There is no such child to wait for, for instance because it has already been reaped.
    if (done < 0) return -1;
    if (clock_type::now() >= deadline) {
      if (timed_out != nullptr) *timed_out = true;
      // The negative pid reaches the processes the child started too. The second kill covers a
      // child that has not yet made its own group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells report it: a child ended by SIGINT, signal 2, gives 130.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> lines_of(const fs::path &file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  return lines;
}

bool has_line_with_prefix(const fs::path &file, const std::string &prefix) {
  for (const auto &l : lines_of(file))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// Returns only when the server is listening, has exited or has used up its 20 seconds. After the
// last two, pid_ is -1 and the destructor has only the directory to remove.
served_cartridge::served_cartridge(const std::vector<std::string> &options) {
  char pattern[] = "/tmp/cartlink-interrupt-sim-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  std::vector<std::string> args = {CARTSIM_PROGRAM, "serve", (dir_ / "cable.sock").string(),
                                   "--log-file", (dir_ / "log").string()};
  args.insert(args.end(), options.begin(), options.end());
  // The pointers and the path are made before the fork, which leaves only plain system calls for
  // the child to do before exec. args must not grow after this.
  std::vector<char *> argv = pointers(args);
  std::string err_path = (dir_ / "stderr").string();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets reap kill the server with all it started, and keeps signals for the
    // test's group away from it.
    setpgid(0, 0);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null_fd = open("/dev/null", O_RDWR);
    if (err < 0 || null_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  // Ready once it says it listens.
  auto deadline = clock_type::now() + std::chrono::seconds(20);
  // Until the child has created the file it reads as having no lines, so the loop just goes on. A
  // nonzero waitpid means the server ended before it was ready.
  while (!has_line_with_prefix(dir_ / "stderr", "cartsim: serving on")) {
    if (clock_type::now() >= deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
      kill(pid_, SIGKILL);
      reap(pid_, 5);
      pid_ = -1;
      return;
    }
    usleep(2000);
  }
}

served_cartridge::~served_cartridge() {
  if (pid_ > 0) {
    // The server gets 10 seconds to end by itself before reap kills it. The directory goes last,
    // as the server still uses its socket and log there.
    kill(pid_, SIGTERM);
    reap(pid_, 10);
  }
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::vector<std::string> served_cartridge::log() const { return lines_of(dir_ / "log"); }

bool served_cartridge::wait_for_line(const std::string &prefix, int seconds) const {
  auto deadline = clock_type::now() + std::chrono::seconds(seconds);
  while (!has_line_with_prefix(dir_ / "log", prefix)) {
    if (clock_type::now() >= deadline) return false;
    usleep(2000);
  }
  return true;
}

session_result run_session(const session_options &options) {
  session_result result;
  bool want_terminal = options.out == stream_to::terminal || options.err == stream_to::terminal;
  int master = -1, slave = -1;
  if (want_terminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    // Raw: the bytes the tool writes arrive as they are ("\n" stays "\n").
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // The tool must not inherit the master side, which belongs to the reader here.
    fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.out == stream_to::pipe && pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (options.err == stream_to::pipe && pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  // The other ports are set to empty values, so settings in the tester's own environment cannot
  // reach the tool.
  std::vector<std::string> env = environment_with({{"CARTLINK_LPT1", options.port},
                                                   {"CARTLINK_LPT2", ""},
                                                   {"CARTLINK_LPT3", ""},
                                                   {"CARTLINK_LPT4", ""}});
  std::vector<std::string> args = options.argv;
  std::vector<char *> argv = pointers(args), envp = pointers(env);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // its own session and process group, away from ours
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // The copies made by dup2 lose the close-on-exec flag, so 1 and 2 survive execve while the
    // pipe's original ends close.
    dup2(options.out == stream_to::terminal ? slave : out_pipe[1], 1);
    dup2(options.err == stream_to::terminal ? slave : err_pipe[1], 2);
    if (slave > 2) close(slave);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, reads never report the end of output and the loop below
  // would run to its deadline.
  if (slave >= 0) close(slave);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (pid < 0) return result;

  struct source {
    int fd;
    std::string *sink;
  };
  std::vector<source> sources;
  if (master >= 0) sources.push_back({master, &result.terminal});
  if (out_pipe[0] >= 0) sources.push_back({out_pipe[0], &result.out});
  if (err_pipe[0] >= 0) sources.push_back({err_pipe[0], &result.err});

  auto deadline = clock_type::now() + std::chrono::seconds(options.time_limit_seconds);
  // When both are given, signal_when decides and the cartridge's log is not looked at.
  bool wants_signal = options.signal != 0 && (options.cartridge != nullptr || options.signal_when);
  clock_type::time_point signalled;
  while (!sources.empty()) {
    if (clock_type::now() >= deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (wants_signal && !result.signal_sent) {
      bool now = false;
      if (options.signal_when) {
        now = options.signal_when(pid);
      } else {
        for (const auto &l : options.cartridge->log())
          if (l.rfind(options.signal_after, 0) == 0) now = true;
      }
      if (now) {
        // Only the tool itself gets the signal, not its group, and only once.
        kill(pid, options.signal);
        result.signal_sent = true;
        signalled = clock_type::now();
      }
    }
    std::vector<pollfd> fds;
    for (const auto &s : sources) fds.push_back({s.fd, POLLIN, 0});
    // The wait of 10 ms is short so that the deadline and the signal condition are checked even
    // while the tool is silent.
    int n = poll(fds.data(), fds.size(), 10);
    if (n < 0 && errno != EINTR) break;
    // Going backwards, an erase moves only entries already handled, so fds[i] and sources[i] stay
    // the same stream.
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].sink->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {  // a terminal with no writer left reads EIO
        close(sources[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }
  for (const auto &s : sources) close(s.fd);
  // Closed outputs do not mean the tool has exited. It gets what remains of the time limit, but at
  // least one second.
  int left = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(deadline - clock_type::now()).count());
  result.status = reap(pid, left > 1 ? left : 1, &result.timed_out);
  if (result.signal_sent)
    result.seconds_after_signal = std::chrono::duration<double>(clock_type::now() - signalled).count();
  return result;
}

// A progress line is a carriage return, its text and an erase sequence. For "\r50%\x1b[K" the
// erase is found at 4, "50%" is recorded and reading goes on at 7. With no text between the two,
// the line counts as cleared.
terminal_reading read_terminal(const std::string &bytes) {
  static const std::string erase = "\x1b[K";
  terminal_reading reading;
  bool shown = false;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\r') {
      size_t end = bytes.find(erase, i + 1);
      std::string drawn = end == std::string::npos ? std::string() : bytes.substr(i + 1, end - i - 1);
      // A control character in between means the erase found belongs to some later line. The
      // carriage return is then kept as text.
      if (end == std::string::npos || drawn.find_first_of("\r\n\x1b") != std::string::npos) {
        reading.problems.push_back("a carriage return that is no progress line at byte " + std::to_string(i));
        reading.text += bytes[i++];
        continue;
      }
      if (drawn.empty()) {
        ++reading.clears;
        shown = false;
      } else {
        reading.drawn.push_back(drawn);
        shown = true;
      }
      i = end + erase.size();
      continue;
    }
    // Ordinary output must come after a clear. Resetting shown reports each overwritten line once,
    // not once for every byte.
    if (shown) {
      reading.problems.push_back("output written over the progress line at byte " + std::to_string(i));
      shown = false;
    }
    reading.text += bytes[i++];
  }
  if (shown) reading.problems.push_back("the progress line is left on the screen at the end");
  return reading;
}
