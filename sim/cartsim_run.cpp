#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cable_server.h"
#include "cartsim_commands.h"

namespace {

volatile std::sig_atomic_t child_done = 0;
volatile std::sig_atomic_t drain_over = 0;
volatile pid_t child_pid = 0;

void on_child(int) { child_done = 1; }
// A stop signal to cartsim is passed on to the program, which then ends in
// its own way; cartsim ends after it.
void on_stop_signal(int signal) {
  if (child_pid > 0)
    ::kill(child_pid, signal);
}
void on_alarm(int) { drain_over = 1; }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// The private directory and its socket, gone again on every path.
struct private_dir {
  std::string path;
  ~private_dir() {
    if (!path.empty())
      ::rmdir(path.c_str());
  }
};

std::string temp_root() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

[[noreturn]] void exec_program(const cartsim_options &options, const std::string &socket) {
  const std::string name = "CARTLINK_LPT" + std::to_string(options.lpt);
  ::setenv(name.c_str(), ("unix:" + socket).c_str(), 1);
  std::vector<char *> argv;
  for (const std::string &arg : options.program)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "cartsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

bool connection_waiting(int listen_fd) {
  pollfd p{listen_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void report(const std::string &problem) { cartsim_session::complain("connection: " + problem); }

} // namespace

int cartsim_run(cartsim_session &session, const cartsim_options &options) {
  private_dir dir;
  std::string pattern = temp_root() + "/cartsim-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    cartsim_session::complain("cannot make a directory in " + temp_root() + ": " +
                              std::strerror(errno));
    return 1;
  }
  dir.path = pattern;
  const std::string socket = dir.path + "/cable.sock";
  int status = 0;
  {
    cable_listener listener;
    std::string error;
    if (!listener.listen(socket, &error)) {
      cartsim_session::complain(error);
      return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    handle(SIGCHLD, on_child);
    handle(SIGINT, on_stop_signal);
    handle(SIGTERM, on_stop_signal);
    handle(SIGHUP, on_stop_signal);
    std::fflush(nullptr);
    // Stop signals wait until the program's pid is known, so that one sent
    // at once (even by the program itself) is passed on, not lost.
    sigset_t stop_signals, before;
    sigemptyset(&stop_signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&stop_signals, signal);
    sigprocmask(SIG_BLOCK, &stop_signals, &before);
    const pid_t child = ::fork();
    if (child < 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      cartsim_session::complain(std::string("cannot start a process: ") + std::strerror(errno));
      return 1;
    }
    if (child == 0) {
      ::close(listener.fd());
      std::signal(SIGCHLD, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGHUP, SIG_DFL);
      std::signal(SIGPIPE, SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      exec_program(options, socket);
    }
    child_pid = child;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // Serve the program's connections until it has ended.
    while (true) {
      if (child_done) {
        if (::waitpid(child, &status, WNOHANG) == child)
          break;
        child_done = 0;
      }
      std::string problem;
      // Ends at once when the program has ended (and closes a connection
      // that something it left behind still holds open).
      const int result = cable_serve_one(listener.fd(), session.cartridge(), &child_done, &problem);
      if (result == CABLE_CONNECTION_BROKEN)
        report(problem);
      if (result == CABLE_ACCEPT_FAILED) {
        report(problem);
        ::waitpid(child, &status, 0);
        break;
      }
    }
    child_pid = 0;
    // Connections the program made just before it ended may still wait in
    // the queue: serve them too, with a bound in case something the program
    // left behind keeps one open.
    handle(SIGALRM, on_alarm);
    ::alarm(5);
    while (!drain_over && connection_waiting(listener.fd())) {
      std::string problem;
      if (cable_serve_one(listener.fd(), session.cartridge(), &drain_over, &problem) ==
          CABLE_CONNECTION_BROKEN)
        report(problem);
    }
    ::alarm(0);
  }
  const bool saved = session.finish();
  ::unlink(socket.c_str()); // the listener removed it; this covers a failed close
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  if (WIFEXITED(status))
    return saved ? WEXITSTATUS(status) : (WEXITSTATUS(status) ? WEXITSTATUS(status) : 1);
  return 1;
}
