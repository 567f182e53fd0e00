// SPDX-License-Identifier: GPL-2.0-or-later
// The client of an ssh: port. ssh runs in a process group of its own, so
// that Ctrl-C reaches this program alone, which asks the server's job to
// stop as a local Ctrl-C would stop it; a second one ends the session.
#include "cartlink_remote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "cartlink_build_info.h"
#include "cartlink_jobs.h"
#include "cartlink_numbers.h"
#include "interrupt.h"
#include "json_writer.h"
#include "link_log.h"
#include "output_file.h"
#include "port_table.h"
#include "progress.h"
#include "remote_protocol.h"
#include "remote_stream.h"
#include "standard_descriptors.h"

namespace {

constexpr int EXIT_FAILED = 1;

// Characters a PORTSPEC may hold: it crosses the far end's shell as one word.
bool shell_safe(const std::string &word) {
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("%+,-./:=@_", c) == nullptr)
      return false;
  return !word.empty();
}

// ---- signals: into a pipe the loop watches --------------------------------

int signal_pipe[2] = {-1, -1};

void on_signal(int signal) {
  const int saved = errno;
  const unsigned char n = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t ignored = write(signal_pipe[1], &n, 1);
  errno = saved;
}

void catch_signals() {
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  install_stop_handler(on_signal);
}

// ---- ssh ------------------------------------------------------------------

struct ssh_process {
  pid_t pid = -1;
  int to = -1;    // its stdin: our messages
  int from = -1;  // its stdout: the server's
  int err = -1;   // its stderr, when it is kept (doctor); else it is ours

  // Waits for ssh to end (after its input is closed), at most a while; the
  // exit status, or -1 when it had to be killed.
  int finish() {
    if (to >= 0) close(to);
    to = -1;
    if (pid < 0) return -1;
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (r < 0 && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  ~ssh_process() {
    finish();
    if (from >= 0) close(from);
    if (err >= 0) close(err);
  }
};

// The command that reaches the far end: CARTLINK_SSH's words (or ssh), as
// GIT_SSH takes its program, then the options and the remote command.
std::vector<std::string> ssh_command(const ssh_target &t) {
  std::vector<std::string> words;
  const char *own = std::getenv("CARTLINK_SSH");
  std::string program = own && *own ? own : "ssh";
  size_t at = 0;
  while (at < program.size()) {
    size_t space = program.find(' ', at);
    if (space == std::string::npos) space = program.size();
    if (space > at) words.push_back(program.substr(at, space - at));
    at = space + 1;
  }
  for (const char *w : {"-T", "-o", "BatchMode=yes"}) words.push_back(w);
  if (!t.user.empty()) words.insert(words.end(), {"-l", t.user});
  if (!t.port.empty()) words.insert(words.end(), {"-p", t.port});
  words.push_back(t.host);
  words.insert(words.end(), {"cartlink", "serve", "--stdio"});
  if (!t.portspec.empty()) words.push_back(t.portspec);
  return words;
}

bool start_ssh(const ssh_target &t, bool keep_stderr, ssh_process &p, std::string &problem) {
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (keep_stderr && pipe2(err, O_CLOEXEC) != 0)) {
    problem = std::string("cannot make pipes for ssh: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> words = ssh_command(t);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    problem = std::string("cannot start ssh: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // A process group of its own: the terminal's Ctrl-C is ours to handle.
    setpgid(0, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (keep_stderr) dup2(err[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "cartlink: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  close(in[0]);
  close(out[1]);
  if (keep_stderr) close(err[1]);
  p.pid = pid;
  p.to = in[1];
  p.from = out[0];
  p.err = keep_stderr ? err[0] : -1;
  return true;
}

// ---- the request ----------------------------------------------------------

// The words after the program's name without -p and -P (the server's port is
// the port) and their values.
std::vector<std::string> request_words(int argc, char **argv) {
  std::vector<std::string> words;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (ended || word.size() < 2 || word[0] != '-') {
      words.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      words.push_back(word);
      continue;
    }
    std::string name = word;
    bool joined = false;
    if (word.rfind("--", 0) == 0) {
      if (size_t eq = word.find('='); eq != std::string::npos) {
        name = word.substr(0, eq);
        joined = true;
      }
    } else if (word.size() > 2) {
      name = word.substr(0, 2);
      joined = true;
    }
    const cartlink_option *option = nullptr;
    for (const cartlink_option &o : cartlink_options())
      if ((o.short_name && name == o.short_name) || name == o.long_name) option = &o;
    const bool takes_value = option && option->value_name;
    const bool port_option = option && (std::strcmp(option->long_name, "--port") == 0 ||
                                        std::strcmp(option->long_name, "--device") == 0);
    if (!port_option) words.push_back(word);
    if (takes_value && !joined && i + 1 < argc) {
      ++i;
      if (!port_option) words.push_back(argv[i]);
    }
  }
  return words;
}

// ---- the client's side of a session ---------------------------------------

class client_session {
public:
  client_session(const ssh_target &target, ssh_process &ssh)
      : target_(target), ssh_(ssh), reader_(ssh.from) {}

  // The server's hello; false with problem set.
  bool greet(std::string &problem) {
    remote_message m;
    if (!receive(m, problem)) return false;
    if (m.tag == REMOTE_QUIT) {
      problem = m.text;
      return false;
    }
    if (m.tag != REMOTE_HELLO) {
      problem = "the server's first message was no hello";
      return false;
    }
    if (m.number != REMOTE_VERSION) {
      problem = "the server speaks protocol version " + std::to_string(m.number) +
                ", and this cartlink " + std::to_string(REMOTE_VERSION);
      send(remote_simple(REMOTE_QUIT, problem));
      return false;
    }
    hello_ = m;
    remote_message h;
    h.tag = REMOTE_HELLO;
    h.number = REMOTE_VERSION;
    h.text = std::string("cartlink ") + cartlink_version_text();
    return send(h);
  }

  const remote_message &hello() const { return hello_; }

  // Runs one request to its end: its exit status; -1 when the session
  // broke (problem set).
  int run(const std::vector<std::string> &words, bool progress, std::string &problem) {
    remote_message r;
    r.tag = REMOTE_REQUEST;
    r.number = progress ? REQUEST_PROGRESS : 0;
    r.text = target_.label;
    r.words = words;
    job_sent_ = true;
    if (!send(r)) {
      problem = "the connection broke off";
      return -1;
    }
    for (;;) {
      remote_message m;
      if (!receive(m, problem)) return -1;
      if (m.tag == REMOTE_RESULT) return m.status;
      if (m.tag == REMOTE_QUIT) {
        problem = "the server ended the session: " + m.text;
        return -1;
      }
      if (!handle(m, problem)) {
        send(remote_simple(REMOTE_QUIT, problem));
        return -1;
      }
    }
  }

  // The errno of the first write to stdout that failed, or 0.
  int stdout_error() const { return stdout_error_; }
  // stdout's bytes into text in place of stdout (doctor's object, which
  // gets the link's checks before it is printed).
  void keep_stdout(std::string *text) { stdout_kept_ = text; }
  // The request is gdb --stdio: its stream may open.
  void expect_gdb() { gdb_ = true; }

private:
  bool send(const remote_message &m) {
    return ssh_.to >= 0 && remote_write(ssh_.to, remote_encode(m, remote_side::client));
  }

  // The next message; a signal meanwhile is a stop request for the job (a
  // second one ends the session).
  bool receive(remote_message &m, std::string &problem) {
    for (;;) {
      remote_message next;
      remote_reader::result r = reader_.next_buffered(remote_side::server, next, problem);
      if (r == remote_reader::result::message) {
        m = std::move(next);
        return true;
      }
      if (r == remote_reader::result::failed) {
        problem = "the server broke the protocol: " + problem;
        send(remote_simple(REMOTE_QUIT, problem));
        return false;
      }
      // gdb's session: GDB's bytes on stdin go out as they come.
      const bool gdb_in = streaming_ && !gdb_ended_;
      pollfd fds[3] = {{ssh_.from, POLLIN, 0},
                       {signal_pipe[0], POLLIN, 0},
                       {gdb_in ? STDIN_FILENO : -1, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        problem = std::string("waiting for the server failed: ") + std::strerror(errno);
        return false;
      }
      if (fds[1].revents & POLLIN) {
        take_signals();
        if (stops_ > 1) {
          problem = "stopped";
          return false;
        }
      }
      if (gdb_in && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) pass_gdb_bytes();
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      r = reader_.read(remote_side::server, next, problem);
      if (r == remote_reader::result::message) {
        m = std::move(next);
        return true;
      }
      if (r == remote_reader::result::interrupted) continue;
      if (r == remote_reader::result::closed) problem = "the connection closed";
      if (r == remote_reader::result::failed && problem.rfind("reading", 0) != 0 &&
          problem.rfind("the connection", 0) != 0) {
        problem = "the server broke the protocol: " + problem;
        send(remote_simple(REMOTE_QUIT, problem));
      }
      return false;
    }
  }

  // What GDB sent on stdin, as one B; at its end an empty one.
  void pass_gdb_bytes() {
    remote_message b;
    b.tag = REMOTE_STREAM;
    b.data.resize(16384);
    const ssize_t n = read(STDIN_FILENO, b.data.data(), b.data.size());
    if (n < 0 && errno == EINTR) return;
    b.data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) gdb_ended_ = true;
    send(b);
  }

  // The signals caught since the last look, each a stop request.
  void take_signals() {
    unsigned char n = 0;
    while (signal_pipe[0] >= 0 && read(signal_pipe[0], &n, 1) == 1) stop(n);
  }

  void stop(int signal) {
    // Before the job there is nothing to stop there: the session ends.
    stops_ += job_sent_ ? 1 : 2;
    if (stops_ > 1) return;
    remote_message k;
    k.tag = REMOTE_STOP;
    k.number = static_cast<uint32_t>(signal);
    send(k);
  }

  void reply(char tag, uint32_t id, int error) {
    remote_message m;
    m.tag = tag;
    m.id = id;
    m.status = error;
    send(m);
  }

  bool handle(remote_message &m, std::string &problem) {
    switch (m.tag) {
      case REMOTE_OUTPUT: {
        progress_clear();
        if (m.small == 1 && stdout_kept_) {
          stdout_kept_->append(m.data.begin(), m.data.end());
          return true;
        }
        std::FILE *to = m.small == 1 ? stdout : stderr;
        errno = 0;
        if (std::fwrite(m.data.data(), 1, m.data.size(), to) != m.data.size() && to == stdout &&
            stdout_error_ == 0)
          stdout_error_ = errno != 0 ? errno : EIO;
        if (to == stderr) std::fflush(stderr);
        return true;
      }
      case REMOTE_PROGRESS:
        progress_event(m);
        return true;
      case REMOTE_STREAM_OPEN:
        if (streaming_ || !gdb_) return fail(problem, "a gdb stream for no gdb session");
        streaming_ = true;
        return true;
      case REMOTE_STREAM: {
        if (!streaming_) return fail(problem, "gdb's bytes before its stream opened");
        // GDB gone: what it would have been sent is dropped, as GDB's end
        // of the stream has been said.
        for (size_t done = 0; done < m.data.size() && !gdb_gone_;) {
          const ssize_t n = write(STDOUT_FILENO, m.data.data() + done, m.data.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            gdb_gone_ = true;
            if (!gdb_ended_) {
              gdb_ended_ = true;
              remote_message end;
              end.tag = REMOTE_STREAM;
              send(end);
            }
            break;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      }
      case REMOTE_OPEN_INPUT: {
        errno = 0;
        std::FILE *f = m.text == "-" ? stdin : std::fopen(m.text.c_str(), "rb");
        remote_message f_reply;
        f_reply.tag = REMOTE_INPUT_OPENED;
        f_reply.id = m.id;
        if (!f) {
          f_reply.status = errno != 0 ? errno : EIO;
        } else {
          struct stat st;
          if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
            f_reply.small = 1;
            f_reply.size = static_cast<uint64_t>(st.st_size);
          }
          inputs_[m.id] = f;
        }
        return send(f_reply);
      }
      case REMOTE_READ_INPUT: {
        auto it = inputs_.find(m.id);
        if (it == inputs_.end()) return fail(problem, "a read of a file it did not open");
        remote_message g;
        g.tag = REMOTE_INPUT_READ;
        g.id = m.id;
        g.data.resize(m.number);
        errno = 0;
        size_t n = std::fread(g.data.data(), 1, g.data.size(), it->second);
        g.data.resize(n);
        if (n == 0 && std::ferror(it->second)) {
          g.status = errno != 0 ? errno : EIO;
          // A Ctrl-C cut the read short: the stop goes out before the
          // answer, so that the job there stops as a local one does.
          if (g.status == EINTR) {
            std::clearerr(it->second);
            take_signals();
          }
        }
        return send(g);
      }
      case REMOTE_STAT: {
        struct stat st;
        remote_message s;
        s.tag = REMOTE_STAT_RESULT;
        s.id = m.id;
        if ((m.small ? ::stat(m.text.c_str(), &st) : ::lstat(m.text.c_str(), &st)) != 0) {
          s.status = errno != 0 ? errno : EIO;
        } else {
          s.number = st.st_mode;
          s.size = static_cast<uint64_t>(st.st_size);
          s.device = st.st_dev;
          s.inode = st.st_ino;
        }
        return send(s);
      }
      case REMOTE_OPEN_OUTPUT: {
        auto out = std::make_unique<output_file>();
        if (!out->open(m.text.c_str(), m.size)) {
          reply(REMOTE_OUTPUT_OPENED, m.id, out->error() != 0 ? out->error() : EIO);
          return true;
        }
        outputs_[m.id] = {std::move(out), 0};
        reply(REMOTE_OUTPUT_OPENED, m.id, 0);
        return true;
      }
      case REMOTE_OPEN_LOG: {
        errno = 0;
        std::FILE *f = open_log_file(m.text);
        if (f) logs_[m.id] = f;
        reply(REMOTE_OUTPUT_OPENED, m.id, f ? 0 : (errno != 0 ? errno : EIO));
        return true;
      }
      case REMOTE_DATA: {
        if (auto it = outputs_.find(m.id); it != outputs_.end()) {
          if (it->second.error == 0 && !it->second.file->write(m.data.data(), m.data.size()))
            it->second.error = it->second.file->error() != 0 ? it->second.file->error() : EIO;
          return true;
        }
        if (auto it = logs_.find(m.id); it != logs_.end()) {
          std::fwrite(m.data.data(), 1, m.data.size(), it->second);
          std::fflush(it->second);
          return true;
        }
        return fail(problem, "data for a file it did not open");
      }
      case REMOTE_COMMIT: {
        auto it = outputs_.find(m.id);
        if (it == outputs_.end()) return fail(problem, "a commit of a file it did not open");
        int error = it->second.error;
        if (error == 0 && !it->second.file->commit())
          error = it->second.file->error() != 0 ? it->second.file->error() : EIO;
        outputs_.erase(it);
        reply(REMOTE_COMMITTED, m.id, error);
        return true;
      }
      case REMOTE_CLOSE:
        if (auto it = inputs_.find(m.id); it != inputs_.end()) {
          if (it->second != stdin) std::fclose(it->second);
          inputs_.erase(it);
        } else if (auto log = logs_.find(m.id); log != logs_.end()) {
          std::fclose(log->second);
          logs_.erase(log);
        } else {
          outputs_.erase(m.id);  // dropped: the path keeps what it had
        }
        return true;
      default:
        return fail(problem, std::string("a message '") + m.tag + "' out of order");
    }
  }

  static bool fail(std::string &problem, const std::string &what) {
    problem = "the server broke the protocol: " + what;
    return false;
  }

  static void progress_event(const remote_message &m) {
    switch (m.small) {
      case PROGRESS_START:
        progress_start(m.number ? std::optional<uint64_t>(m.size) : std::nullopt);
        break;
      case PROGRESS_ADD:
        progress_add(static_cast<uint32_t>(m.size));
        break;
      case PROGRESS_CLEAR:
        progress_clear();
        break;
      case PROGRESS_END:
        progress_end();
        break;
      case PROGRESS_WAIT:
        // The text must outlive the wait: the line is redrawn from it.
        wait_text_ = m.text;
        wait_progress_start(wait_text_.c_str());
        break;
      case PROGRESS_WAIT_END:
        wait_progress_end();
        break;
    }
  }

  struct open_output {
    std::unique_ptr<output_file> file;
    int error;  // the first failed write's
  };

  const ssh_target &target_;
  ssh_process &ssh_;
  remote_reader reader_;
  remote_message hello_;
  int stops_ = 0;
  bool job_sent_ = false;
  int stdout_error_ = 0;
  bool gdb_ = false;        // the request is gdb --stdio
  bool streaming_ = false;  // its stream is open
  bool gdb_ended_ = false;  // GDB's bytes have ended (said with an empty B)
  bool gdb_gone_ = false;   // GDB takes no more
  std::string *stdout_kept_ = nullptr;
  std::map<uint32_t, std::FILE *> inputs_;
  std::map<uint32_t, open_output> outputs_;
  std::map<uint32_t, std::FILE *> logs_;
  static std::string wait_text_;
};

std::string client_session::wait_text_;

// ---- doctor: the link's own checks -----------------------------------------

// One line of doctor's, as its own checks are printed (text) or listed (JSON).
struct link_check {
  const char *status;  // "ok" or "fail"
  std::string name, text, fix;
};

void print_check(const link_check &c) {
  std::printf("%-4s  %s: %s%s%s\n", c.status, c.name.c_str(), c.text.c_str(),
              c.fix.empty() ? "" : "; ", c.fix.c_str());
  std::fflush(stdout);
}

std::string check_json(const link_check &c) {
  json_object o;
  o.add("check", c.name).add("status", c.status).add("text", c.text);
  if (c.fix.empty())
    o.add_null("fix");
  else
    o.add("fix", c.fix);
  return o.text();
}

// "-p PORT USER@HOST": how ssh and ssh-copy-id are told the far end.
std::string ssh_words(const ssh_target &t) {
  return (t.port.empty() ? "" : "-p " + t.port + " ") + (t.user.empty() ? "" : t.user + "@") +
         t.host;
}

// What ssh said, when the session did not get as far as the hello.
link_check diagnose(const ssh_target &t, const std::string &said, int status) {
  auto has = [&](const char *text) { return said.find(text) != std::string::npos; };
  // ssh ends its own lines with "\r\n".
  std::string first = said.substr(0, said.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (has("Host key verification failed") || has("host key is known") ||
      has("No ED25519 host key") || has("REMOTE HOST IDENTIFICATION HAS CHANGED"))
    return {
        "fail", "ssh", "the host key of " + t.host + " is not known here (or has changed)",
        "accept it once with: ssh -o StrictHostKeyChecking=accept-new " + ssh_words(t) + " true"};
  if (has("Permission denied"))
    return {
        "fail", "ssh", "authentication refused by " + t.host + ": " + first,
        "put your public key in ~/.ssh/authorized_keys there (ssh-copy-id " + ssh_words(t) + ")"};
  if (status == 127 || has("not found"))
    return {"fail", "cartlink on " + t.host, "not found: " + first,
            "install cartlink there, on the PATH of a non-interactive login"};
  if (status == 255)
    return {"fail", "ssh", t.host + " is not reachable: " + (first.empty() ? "ssh failed" : first),
            "check the name and port, and that sshd runs there (ssh " + ssh_words(t) + ")"};
  return {"fail", "ssh",
          "the session ended before the server's hello" + (first.empty() ? "" : ": " + first), ""};
}

// The checks a hello answers.
std::vector<link_check> hello_checks(const ssh_target &t, const remote_message &h) {
  return {{"ok", "ssh", t.host + " answered, without a question (BatchMode)", ""},
          {"ok", "cartlink on " + t.host, h.text, ""},
          {"ok", "allowed",
           h.allowed + (h.device_text.empty() ? " on LPT" + std::to_string(h.small)
                                              : " on " + h.device_text),
           ""}};
}

// The far end's doctor object with the link's checks first in its list.
std::string with_link_checks(std::string object, const std::vector<link_check> &checks) {
  const std::string key = "\"checks\": [";
  const size_t at = object.find(key);
  if (at == std::string::npos) return object;
  std::string items;
  for (const link_check &c : checks) items += (items.empty() ? "" : ", ") + check_json(c);
  const size_t after = at + key.size();
  if (after < object.size() && object[after] != ']') items += ", ";
  return object.insert(after, items);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

bool parse_ssh_target(const std::string &value, ssh_target &t, std::string &problem) {
  t = ssh_target{};
  std::string rest = value.substr(4);
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    t.portspec = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    t.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    t.port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  t.host = rest;
  const std::string name = quoted_word(value);
  if (t.host.empty() || t.host[0] == '-' || !shell_safe(t.host)) {
    problem = name + ": wants ssh:[USER@]HOST[:PORT][/PORTSPEC] with a host name";
    return false;
  }
  if (slash != std::string::npos && t.user.empty() && value.find('@') != std::string::npos &&
      value.find('@') > 4 + slash) {
    problem = name + ": wants ssh:[USER@]HOST[:PORT][/PORTSPEC]";
    return false;
  }
  if (!t.user.empty() && (t.user[0] == '-' || !shell_safe(t.user))) {
    problem = name + ": the user name " + quoted_word(t.user) + " cannot be given to ssh";
    return false;
  }
  if (!t.port.empty()) {
    const bool digits = t.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || t.port.size() > 5 || std::atoi(t.port.c_str()) < 1 ||
        std::atoi(t.port.c_str()) > 65535) {
      problem = name + ": the ssh port " + quoted_word(t.port) + " is no number from 1 to 65535";
      return false;
    }
  }
  if (slash != std::string::npos && !shell_safe(t.portspec)) {
    problem = name + ": the PORTSPEC " + quoted_word(t.portspec) +
              " holds characters that cannot cross the far end's shell";
    return false;
  }
  t.label =
      "ssh:" + (t.user.empty() ? "" : t.user + "@") + t.host + (t.port.empty() ? "" : ":" + t.port);
  return true;
}

std::optional<std::string> remote_port(const cartlink_line &line) {
  std::string value;
  if (line.device) {
    value = *line.device;
  } else {
    const std::string variable = "CARTLINK_LPT" + std::to_string(line.port);
    const char *set = std::getenv(variable.c_str());
    if (!set) return std::nullopt;
    value = set;
  }
  const std::vector<port_kind> kinds = standard_port_kinds();
  const port_kind *kind = port_kind_of(kinds, value);
  if (!kind || !kind->whole_jobs) return std::nullopt;
  return value;
}

std::string remote_gdb_refusal(const std::string &value) {
  return "over an ssh: port gdb serves GDB's pipe alone: target remote | cartlink -P " + value +
         " gdb --stdio";
}

int remote_run(const cartlink_line &line, const std::string &value, int argc, char **argv,
               remote_failure &failure) {
  // A failure of the link itself, said in one line here.
  auto fail = [&](const std::string &text) {
    failure.line = "cartlink: " + text;
    std::fprintf(stderr, "%s\n", failure.line.c_str());
    return EXIT_FAILED;
  };
  ssh_target target;
  std::string problem;
  if (!parse_ssh_target(value, target, problem))
    return fail("LPT" + std::to_string(line.port) + ": " + problem);
  const cartlink_command *command = find_command(line.words);
  const bool doctor = command && std::strcmp(command->name, "doctor") == 0;
  // The far end's stdout is the client's: one closed here would lose the data.
  const bool rom = command && std::strcmp(command->name, "rom") == 0;
  if (command && data_on_stdout(*command, line) && standard_descriptor_was_closed(STDOUT_FILENO)) {
    std::fputs(stdout_data_failure(rom, EBADF).c_str(), stderr);
    return EXIT_FAILED;
  }
  // Doctor's link checks: printed as they are learnt, or with --json put
  // first in the far end's list of checks.
  std::vector<link_check> checks;
  auto tell = [&](const link_check &c) {
    if (line.json)
      checks.push_back(c);
    else
      print_check(c);
  };
  auto checks_text = [&] {
    json_array a;
    for (const link_check &c : checks) a.add_json(check_json(c));
    return a.text();
  };
  catch_signals();
  ssh_process ssh;
  if (!start_ssh(target, doctor, ssh, problem)) return fail(problem);
  client_session session(target, ssh);
  if (!session.greet(problem)) {
    if (doctor) {
      close(ssh.to);
      ssh.to = -1;
      const std::string said = read_all(ssh.err);
      const int status = ssh.finish();
      const link_check c = diagnose(target, said, status);
      tell(c);
      if (!line.json) return EXIT_FAILED;
      // ssh's own lines, then the link's failure, as without doctor.
      std::fputs(said.c_str(), stderr);
      failure.checks = checks_text();
      return fail(target.label + ": " + c.text);
    }
    const int status = ssh.finish();
    if (problem != "the connection closed") return fail(target.label + ": " + problem);
    return fail(target.label + ": the session ended before the server's hello" +
                (status > 0 ? " (ssh exit status " + std::to_string(status) + ")" : ""));
  }
  std::string object;  // doctor --json: the far end's, before the link's checks join it
  if (doctor) {
    for (const link_check &c : hello_checks(target, session.hello())) tell(c);
    if (line.json) session.keep_stdout(&object);
    // ssh's own lines from here on are the user's to see.
    if (ssh.err >= 0) {
      std::thread([fd = ssh.err] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
          [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, buffer, static_cast<size_t>(n));
      }).detach();
      ssh.err = -1;
    }
  }
  if (command && std::strcmp(command->name, "gdb") == 0) session.expect_gdb();
  // The progress line is drawn here, as a local run draws it.
  const bool progress = isatty(STDERR_FILENO) == 1 && !line.quiet && !line.json;
  if (line.quiet || line.json) progress_off();
  const int status = session.run(request_words(argc, argv), progress, problem);
  progress_end();
  failure.during_the_job = true;
  if (doctor && line.json) {
    session.keep_stdout(nullptr);
    failure.checks = checks_text();
    if (status >= 0) {
      object = with_link_checks(std::move(object), checks);
      std::fwrite(object.data(), 1, object.size(), stdout);
    }
  }
  if (status < 0) {
    ssh.finish();
    // A job that writes the flash leaves the ROM old or new: rom last says which.
    const bool flash =
        command && command->served_class && std::string(command->served_class) == "flash";
    if (problem != "stopped")
      return fail(target.label + ": " + problem + " during the job" +
                  (flash ? "; cartlink -P " + value + " rom last tells how the flash ended" : ""));
    std::fputs("Interrupted.\n", stderr);
    failure.line = "Interrupted.";
    return 130;
  }
  ssh.finish();
  // Output that did not reach stdout here is said as a local run says it:
  // the data of get and rom backup by the job's own line.
  const int error = session.stdout_error();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || error != 0) {
    if (command && data_on_stdout(*command, line))
      std::fputs(stdout_data_failure(rom, error != 0 ? error : (errno != 0 ? errno : EIO)).c_str(),
                 stderr);
    else
      std::fputs("Write error.\n", stderr);
    return status == 0 ? EXIT_FAILED : status;
  }
  return status;
}
