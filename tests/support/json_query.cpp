// SPDX-License-Identifier: GPL-2.0-or-later
#include "json_query.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One python3 for all the queries of a test program (a start costs more
// than most queries): it reads each query as its fields, every one a line
// with its length in bytes and then its bytes (the JSON text, then the
// keys), and answers with one line.
const char *const script = R"(import json, sys
def answer(text, path):
    try:
        value = json.loads(text)
    except ValueError as e:
        return "PARSE ERROR: " + str(e)
    for key in path:
        try:
            value = value[int(key)] if isinstance(value, list) else value[key]
        except (KeyError, IndexError, ValueError, TypeError):
            return "NO SUCH FIELD"
    return json.dumps(value, separators=(",", ":"))
queries = sys.stdin.buffer
while True:
    count = queries.readline()
    if not count:
        break
    fields = [queries.read(int(queries.readline())).decode("utf-8", "surrogateescape")
              for _ in range(int(count))]
    sys.stdout.write(answer(fields[0], fields[1:]) + "\n")
    sys.stdout.flush()
)";

constexpr int ANSWER_LIMIT_MS = 20000;

// The query process, on a socket (a send to one that has died fails with
// EPIPE instead of raising SIGPIPE in the test). It ends when the test
// program does: its end of the socket closes.
class query_process {
public:
  bool start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail("socketpair");
    const pid_t pid = fork();
    if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      return fail("fork");
    }
    if (pid == 0) {
      // Only the socket: a pipe of the test's left open here would never
      // see its end while this process lives.
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      close_range(3, ~0U, 0);
      signal(SIGINT, SIG_IGN);
      execl("/usr/bin/python3", "python3", "-c", script, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    fd_ = ends[0];
    pid_ = pid;
    return true;
  }

  std::string ask(const std::string &json, const std::vector<std::string> &path) {
    if (fd_ < 0 && !problem_.empty()) return problem_;
    if (fd_ < 0 && !start()) return problem_;
    std::string query = std::to_string(path.size() + 1) + "\n";
    query += std::to_string(json.size()) + "\n" + json;
    for (const auto &key : path) query += std::to_string(key.size()) + "\n" + key;
    for (size_t sent = 0; sent < query.size();) {
      const ssize_t n = send(fd_, query.data() + sent, query.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return end("python3 failed: it took no query");
      sent += static_cast<size_t>(n);
    }
    std::string answer;
    while (answer.empty() || answer.back() != '\n') {
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, ANSWER_LIMIT_MS);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return end("python3 failed: no answer in 20 s");
      char buffer[4096];
      const ssize_t n = ready < 0 ? -1 : read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return end("python3 failed: it ended");
      answer.append(buffer, static_cast<size_t>(n));
    }
    answer.pop_back();
    return answer;
  }

  ~query_process() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

private:
  bool fail(const char *what) {
    problem_ = std::string("python3 failed: ") + what + ": " + std::strerror(errno);
    return false;
  }
  // A query process that has failed is not asked again: every later query
  // gets the same answer.
  std::string end(const std::string &why) {
    close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    problem_ = why;
    return why;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  std::string problem_;
};

}  // namespace

std::string json_at(const std::string &json, const std::vector<std::string> &path) {
  static query_process python;
  return python.ask(json, path);
}
