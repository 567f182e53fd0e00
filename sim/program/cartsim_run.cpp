// SPDX-License-Identifier: GPL-2.0-or-later
// cartsim run: spawn the program, serve its connections until it exits,
// then drain what it queued just before. Signals come through a signalfd:
// stop requests are passed on to the program, SIGCHLD is looked at with
// waitpid, which reports an exit and nothing else (a program stopped with
// Ctrl-Z and continued is still being served).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cable_protocol.h"
#include "cable_server.h"
#include "cartsim_commands.h"
#include "signal_inbox.h"

namespace {

// How long connections left in the queue by an ended program are still
// served.
constexpr unsigned DRAIN_SECONDS = 5;

bool is_stop_request(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

// The private directory and its socket, gone again on every path.
struct private_dir {
  std::string path;
  ~private_dir() {
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

std::string temp_root() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

[[noreturn]] void exec_program(const cartsim_options &options, const std::string &socket) {
  const std::string name = "CARTLINK_LPT" + std::to_string(options.lpt);
  ::setenv(name.c_str(), ("unix:" + socket).c_str(), 1);
  ::setenv(CABLE_BATCHES_VARIABLE, options.batches ? "1" : "0", 1);
  std::vector<char *> argv;
  for (const std::string &arg : options.program) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "cartsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

// Starts the program with the signal mask and dispositions cartsim itself
// was given. Its pid, or -1 with errno set.
pid_t spawn(const cartsim_options &options, const std::string &socket, int listen_fd,
            const signal_inbox &signals) {
  // Only the standard streams: the trace has its own error reporting, which
  // a flush of every stream here would bypass.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(listen_fd);
    std::signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &signals.mask_before(), nullptr);
    exec_program(options, socket);
  }
  return child;
}

void report(const std::string &problem) { cartsim_session::complain("connection: " + problem); }

// Serves connection after connection until the program has exited; its wait
// status.
int serve_until_exit(const cable_listener &listener, cartsim_session &session,
                     signal_inbox &signals, pid_t child) {
  int status = 0;
  bool exited = false;
  // Ends a connection at once when the program has exited (and so closes one
  // that something it left behind still holds open).
  const cable_stop stop{nullptr, signals.fd(), [&] {
                          for (int signal : signals.take())
                            if (is_stop_request(signal)) ::kill(child, signal);
                          if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
                          return exited;
                        }};
  while (!exited) {
    std::string problem;
    const int result = cable_serve_one(listener.fd(), session.cartridge(), stop, &problem);
    if (result == CABLE_CONNECTION_BROKEN) report(problem);
    if (result == CABLE_ACCEPT_FAILED) {
      report(problem);
      ::waitpid(child, &status, 0);
      break;
    }
  }
  return status;
}

bool connection_waiting(int listen_fd) {
  pollfd p{listen_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Connections the program made just before it ended may still wait in the
// queue: serve them too, with a bound in case something the program left
// behind keeps one open. A stop request ends the drain.
void drain(const cable_listener &listener, cartsim_session &session, signal_inbox &signals) {
  bool over = false;
  const cable_stop stop{nullptr, signals.fd(), [&] {
                          for (int signal : signals.take())
                            if (signal == SIGALRM || is_stop_request(signal)) over = true;
                          return over;
                        }};
  ::alarm(DRAIN_SECONDS);
  while (!over && connection_waiting(listener.fd())) {
    std::string problem;
    if (cable_serve_one(listener.fd(), session.cartridge(), stop, &problem) ==
        CABLE_CONNECTION_BROKEN)
      report(problem);
  }
  ::alarm(0);
}

}  // namespace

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
    // Blocked before the fork, so that a stop request sent at once (even by
    // the program itself) waits in the inbox and is passed on, not lost.
    signal_inbox signals;
    if (!signals.open({SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGALRM}, error)) {
      cartsim_session::complain(error);
      return 1;
    }
    const pid_t child = spawn(options, socket, listener.fd(), signals);
    if (child < 0) {
      cartsim_session::complain(std::string("cannot start a process: ") + std::strerror(errno));
      return 1;
    }
    status = serve_until_exit(listener, session, signals, child);
    drain(listener, session, signals);
  }
  const bool saved = session.finish();
  ::unlink(socket.c_str());  // the listener removed it; this covers a failed close
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  if (WIFEXITED(status))
    return saved ? WEXITSTATUS(status) : (WEXITSTATUS(status) ? WEXITSTATUS(status) : 1);
  return 1;
}
