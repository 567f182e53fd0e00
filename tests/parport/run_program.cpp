/*
 * Runs a program to its end or a deadline and returns its output, error text and exit status. The
 * argument and environment arrays are built before the fork, the child only redirects, changes
 * directory and executes, and the parent drains both pipes together before it reaps the child, so
 * a full pipe cannot block it.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char **environ;

namespace {

// Changes apply in order: "A=1" replaces A, a bare "A" unsets it, and a later entry wins over an
// earlier one.
std::vector<std::string> merged_environment(const std::vector<std::string> &changes) {
  std::vector<std::string> result;
  for (char **e = environ; *e; ++e) result.push_back(*e);
  for (const auto &change : changes) {
    std::string name = change.substr(0, change.find('='));
    // Matching through the '=' keeps "LPT1" from also removing "LPT10=x".
    std::erase_if(result, [&](const std::string &v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const std::vector<std::string> &env, const std::string &cwd,
                           int timeout_seconds) {
  program_result result;
  int out_pipe[2], err_pipe[2];
  // The dup2 copies on 1 and 2 lose the close-on-exec flag, so the program inherits just those
  // ends.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> argv_text = {path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = merged_environment(env);
  // These point into the strings above, which must not change until execve.
  std::vector<char *> argv, envp;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  const double deadline = now_seconds() + timeout_seconds;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
    if (left_ms <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left_ms) < 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors.
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A timeout kill normally gives 128 + 9 = 137.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}
