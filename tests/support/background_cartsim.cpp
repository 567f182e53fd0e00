// SPDX-License-Identifier: GPL-2.0-or-later
#include "background_cartsim.h"
#include "test_files.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Waits for pid at most `seconds`: its status (128 + signal when killed),
// or -1 after killing it when it has not ended by then.
int wait_bounded(pid_t pid, int seconds) {
  const auto until = clock_type::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // waitpid fails when pid is no longer a child to wait for; nothing is killed then, since the
    // number may belong to another process.
    if (done < 0) return -1;
    // The time is checked only after a poll, so a child that has already ended gives its status
    // even when the limit is 0.
    if (clock_type::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

cartsim_server::cartsim_server(const std::string &socket, const std::vector<std::string> &args,
                               const std::string &stderr_file)
    : socket_(socket), stderr_file_(stderr_file) {
  // No CPU unless args ask for it (--cpu on): the tests load data bytes as
  // programs.
  std::vector<std::string> words = {CARTSIM_PROGRAM, "serve", socket, "--cpu", "off"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (err < 0 || null_fd < 0) ::_exit(126);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid > 0) {
    ::setpgid(pid, pid);  // also from here, so the group exists before any kill
    pid_ = pid;
  }
}

cartsim_server::~cartsim_server() {
  if (pid_ > 0) stop(SIGKILL);
}

bool cartsim_server::ready() {
  if (pid_ <= 0) return false;
  const std::string line = "cartsim: serving on " + socket_;
  const auto until = clock_type::now() + std::chrono::seconds(20);
  while (read_text(stderr_file_).find(line) == std::string::npos) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The wait above has reaped the child, so its pid is forgotten; otherwise stop() or the
      // destructor could signal a process that got the same number.
      pid_ = -1;
      return false;
    }
    // On a timeout pid_ is kept, so stop() or the destructor can still end the server.
    if (clock_type::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int cartsim_server::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const int status = wait_bounded(pid_, 10);
  pid_ = -1;
  return status;
}
