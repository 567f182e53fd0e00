// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink serve --stdio. The job of each request runs on this thread
// through cartlink_run, as a local run would; a reader thread takes the
// client's messages as they come: the answers the job waits for, a stop
// (the signal sent to the job, as a local Ctrl-C), the end of the link
// (SIGHUP to the job, unless a flash has sent 'U', which then runs to its
// end with nobody to tell). The job's stdout and stderr are streams whose
// bytes go out as messages; its files are the client's (job_files.h).
#include "cartlink_serve.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cartlink_build_info.h"
#include "cartlink_numbers.h"
#include "cartlink_run.h"
#include "flash_record.h"
#include "interrupt.h"
#include "job_files.h"
#include "json_writer.h"
#include "link_log.h"
#include "port_io.h"
#include "port_table.h"
#include "progress.h"
#include "remote_protocol.h"
#include "remote_stream.h"
#include "serve_policy.h"

namespace {

// serve's own complaints: its stderr, which ssh hands to the client's.
std::FILE *complaints = nullptr;

void complain(const std::string &text) {
  std::fprintf(complaints ? complaints : stderr, "cartlink serve: %s\n", text.c_str());
  std::fflush(complaints ? complaints : stderr);
}

class session_channel {
public:
  // The job thread is the caller's.
  session_channel(int in, int out) : in_(in), out_(out), job_thread_(pthread_self()) {}

  // Starts the reader, once the hello has gone out: nothing it reads can
  // come before it.
  void start() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // the reader takes no signal
    std::thread([this] { read_loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // False once the client has gone.
  bool send(const remote_message &m) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (write_failed_) return false;
    if (remote_write(out_, remote_encode(m, remote_side::server))) return true;
    write_failed_ = true;
    std::lock_guard<std::mutex> state(mutex_);
    if (!gone_) {
      gone_ = true;
      dropped();
    }
    return false;
  }

  // The next hello or request; false at the end of the session.
  bool next(remote_message &m) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !inbox_.empty() || gone_; });
    if (inbox_.empty()) return false;
    m = std::move(inbox_.front());
    inbox_.pop_front();
    return true;
  }

  // Sends question and waits for its answer; false when the client has gone.
  bool ask(const remote_message &question, char answer, remote_message &reply) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (gone_) return false;
      awaited_tag_ = answer;
      awaited_id_ = question.id;
      answered_ = false;
    }
    if (!send(question)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return answered_ || gone_; });
    awaited_tag_ = 0;
    if (!answered_) return false;
    reply = std::move(answer_);
    return true;
  }

  // gdb --stdio: the client's B messages go to fd (-1: none may come).
  // Taken back only once no write to it is under way.
  void stream_to(int fd) {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    stream_ = fd;
    if (fd >= 0) stream_opened_ = true;
  }

  void job_running(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = on;
  }

  bool gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
  }
  bool broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

  // The session ends for a fault this side found: said on both sides.
  void end_with(const std::string &problem) {
    complain(problem);
    send(remote_simple(REMOTE_QUIT, problem));
    std::lock_guard<std::mutex> lock(mutex_);
    broken_ = true;
    if (!gone_) {
      gone_ = true;
      dropped();
    }
    changed_.notify_all();
  }

private:
  void read_loop() {
    remote_reader reader(in_);
    for (;;) {
      remote_message m;
      std::string problem;
      const remote_reader::result r = reader.read(remote_side::client, m, problem);
      if (r == remote_reader::result::interrupted) continue;
      if (r == remote_reader::result::failed) {
        end_with("the client broke the protocol: " + problem + "; the session ends");
        return;
      }
      if (r == remote_reader::result::closed) {
        lose_client();
        return;
      }
      if (!take(m)) return;
    }
  }

  // False when the message ends the session.
  bool take(remote_message &m) {
    std::string fault;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      switch (m.tag) {
        case REMOTE_STOP:
          if (running_) pthread_kill(job_thread_, static_cast<int>(m.number));
          return true;
        case REMOTE_STREAM:
          break;  // below, without mutex_: the job may be waiting for it
        case REMOTE_QUIT:
          if (!gone_) {
            gone_ = true;
            dropped();
          }
          changed_.notify_all();
          return false;
        case REMOTE_HELLO:
          if (hello_seen_) fault = "a second hello";
          hello_seen_ = true;
          break;
        case REMOTE_REQUEST:
          if (!hello_seen_) fault = "a request before the hello";
          for (const remote_message &waiting : inbox_)
            if (waiting.tag == REMOTE_REQUEST) running_ = true;  // a second one
          if (running_) fault = "a request while a job runs";
          break;
        default:
          if (m.tag != awaited_tag_ || m.id != awaited_id_ || answered_) {
            fault = std::string("an answer '") + m.tag + "' (id " + std::to_string(m.id) +
                    ") that nothing asked for";
            break;
          }
          answer_ = std::move(m);
          answered_ = true;
          changed_.notify_all();
          return true;
      }
      if (fault.empty() && m.tag != REMOTE_STREAM) {
        inbox_.push_back(std::move(m));
        changed_.notify_all();
        return true;
      }
    }
    if (fault.empty() && m.tag == REMOTE_STREAM) {
      if (pass_on_stream(m.data)) return true;
      fault = "GDB's bytes with no gdb session open";
    }
    end_with("the client broke the protocol: " + fault + "; the session ends");
    return false;
  }

  // GDB's bytes to the session's stream; empty: GDB's side has ended. False
  // when no stream was ever open; GDB's last bytes after its job ended (they
  // may cross the result) are dropped.
  bool pass_on_stream(const std::vector<uint8_t> &data) {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (stream_ < 0) return stream_opened_;
    if (data.empty()) {
      ::shutdown(stream_, SHUT_WR);
      return true;
    }
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = ::send(stream_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void lose_client() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!gone_) {
      gone_ = true;
      dropped();
    }
    changed_.notify_all();
  }

  // The client is gone (mutex_ held): the job stops as on a hangup, unless
  // it has begun to program the ROM.
  void dropped() {
    if (running_ && stop_unless_rom_programming()) pthread_kill(job_thread_, SIGHUP);
    changed_.notify_all();
  }

  const int in_, out_;
  const pthread_t job_thread_;
  std::mutex write_mutex_;
  bool write_failed_ = false;
  std::mutex stream_mutex_;
  int stream_ = -1;
  bool stream_opened_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<remote_message> inbox_;
  bool hello_seen_ = false;
  bool running_ = false;
  bool gone_ = false;
  bool broken_ = false;
  char awaited_tag_ = 0;
  uint32_t awaited_id_ = 0;
  bool answered_ = false;
  remote_message answer_;
};

// ---- the job's streams ----------------------------------------------------

struct stream_cookie {
  session_channel *channel;
  uint32_t id;  // the file's id; for stdout and stderr, the stream (1, 2)
  char kind;    // 'O' output, 'D' data of a log, 'G' input
};

ssize_t write_cookie(void *cookie, const char *buffer, size_t size) {
  auto *c = static_cast<stream_cookie *>(cookie);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min<size_t>(size - done, REMOTE_READ_LIMIT);
    remote_message m;
    m.tag = c->kind == 'O' ? REMOTE_OUTPUT : REMOTE_DATA;
    m.small = static_cast<uint8_t>(c->id);
    m.id = c->id;
    m.data.assign(buffer + done, buffer + done + n);
    // Output with nobody left to read it is dropped: a flash past 'U' runs on.
    if (!c->channel->send(m) && c->kind != 'O') {
      errno = ECONNRESET;
      return -1;
    }
    done += n;
  }
  return static_cast<ssize_t>(size);
}

ssize_t read_cookie(void *cookie, char *buffer, size_t size) {
  auto *c = static_cast<stream_cookie *>(cookie);
  remote_message ask;
  ask.tag = REMOTE_READ_INPUT;
  ask.id = c->id;
  ask.number = static_cast<uint32_t>(std::min<size_t>(size, REMOTE_READ_LIMIT));
  remote_message reply;
  if (!c->channel->ask(ask, REMOTE_INPUT_READ, reply)) {
    errno = ECONNRESET;
    return -1;
  }
  if (reply.status != 0) {
    errno = reply.status;
    return -1;
  }
  if (reply.data.size() > ask.number) {
    c->channel->end_with("the client sent more than was asked for; the session ends");
    errno = EPROTO;
    return -1;
  }
  if (!reply.data.empty()) std::memcpy(buffer, reply.data.data(), reply.data.size());
  return static_cast<ssize_t>(reply.data.size());
}

int close_cookie(void *cookie) {
  auto *c = static_cast<stream_cookie *>(cookie);
  if (c->kind != 'O') {
    remote_message m;
    m.tag = REMOTE_CLOSE;
    m.id = c->id;
    c->channel->send(m);
  }
  delete c;
  return 0;
}

std::FILE *open_cookie(session_channel &channel, uint32_t id, char kind) {
  cookie_io_functions_t io{};
  io.close = close_cookie;
  if (kind == 'G')
    io.read = read_cookie;
  else
    io.write = write_cookie;
  auto *cookie = new stream_cookie{&channel, id, kind};
  std::FILE *f = fopencookie(cookie, kind == 'G' ? "r" : "w", io);
  if (!f) delete cookie;
  return f;
}

// ---- the client's files ---------------------------------------------------

class session_files : public served_files {
public:
  explicit session_files(session_channel &channel) : channel_(channel) {}

  std::FILE *open_read(const std::string &path) override {
    remote_message m = with_path(REMOTE_OPEN_INPUT, path), reply;
    if (!answered(m, REMOTE_INPUT_OPENED, reply)) return nullptr;
    std::FILE *f = open_cookie(channel_, m.id, 'G');
    if (!f) return nullptr;
    // Large reads: a ROM image crosses in one round trip.
    setvbuf(f, nullptr, _IOFBF, REMOTE_READ_LIMIT);
    sizes_[f] = reply.small ? std::optional<uint64_t>(reply.size) : std::nullopt;
    return f;
  }

  std::optional<uint64_t> regular_size(std::FILE *stream) override {
    auto it = sizes_.find(stream);
    return it == sizes_.end() ? std::nullopt : it->second;
  }

  void close_read(std::FILE *stream) override {
    sizes_.erase(stream);
    std::fclose(stream);
  }

  int stat(const std::string &path, struct stat *st, bool follow) override {
    remote_message m = with_path(REMOTE_STAT, path), reply;
    m.small = follow ? 1 : 0;
    if (!answered(m, REMOTE_STAT_RESULT, reply)) return -1;
    *st = {};
    st->st_mode = static_cast<mode_t>(reply.number);
    st->st_size = static_cast<off_t>(reply.size);
    st->st_dev = static_cast<dev_t>(reply.device);
    st->st_ino = static_cast<ino_t>(reply.inode);
    st->st_nlink = 1;
    return 0;
  }

  std::FILE *open_append(const std::string &path) override {
    remote_message m = with_path(REMOTE_OPEN_LOG, path), reply;
    if (!answered(m, REMOTE_OUTPUT_OPENED, reply)) return nullptr;
    std::FILE *f = open_cookie(channel_, m.id, 'D');
    if (f) setvbuf(f, nullptr, _IOLBF, 4096);
    return f;
  }

  int open_output(const std::string &path, uint64_t reserve) override {
    remote_message m = with_path(REMOTE_OPEN_OUTPUT, path), reply;
    m.size = reserve;
    if (!answered(m, REMOTE_OUTPUT_OPENED, reply)) return -1;
    return static_cast<int>(m.id);
  }

  bool write_output(int id, const void *data, size_t size) override {
    stream_cookie cookie{&channel_, static_cast<uint32_t>(id), 'D'};
    return write_cookie(&cookie, static_cast<const char *>(data), size) >= 0;
  }

  int commit_output(int id) override {
    remote_message m, reply;
    m.tag = REMOTE_COMMIT;
    m.id = static_cast<uint32_t>(id);
    if (!channel_.ask(m, REMOTE_COMMITTED, reply)) return ECONNRESET;
    return reply.status;
  }

  void discard_output(int id) override {
    remote_message m;
    m.tag = REMOTE_CLOSE;
    m.id = static_cast<uint32_t>(id);
    channel_.send(m);
  }

private:
  remote_message with_path(char tag, const std::string &path) {
    remote_message m;
    m.tag = tag;
    m.id = ++last_id_;
    m.text = path;
    return m;
  }

  // Asks and takes the answer's error as errno; false on an error.
  bool answered(const remote_message &m, char answer, remote_message &reply) {
    if (m.text.size() > REMOTE_TEXT_LIMIT) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (!channel_.ask(m, answer, reply)) {
      errno = ECONNRESET;
      return false;
    }
    if (reply.status == 0) return true;
    errno = reply.status;
    return false;
  }

  session_channel &channel_;
  uint32_t last_id_ = 0;
  std::map<std::FILE *, std::optional<uint64_t>> sizes_;
};

// ---- the progress line, drawn by the client ------------------------------

class session_progress : public progress_relay {
public:
  explicit session_progress(session_channel &channel) : channel_(channel) {}
  void want(bool on) { wanted_ = on; }

  void start(std::optional<uint64_t> total) override {
    remote_message m = event(PROGRESS_START);
    m.number = total ? 1 : 0;
    m.size = total.value_or(0);
    emit(m);
    active_ = true;
  }
  void add(uint32_t bytes) override {
    if (!active_) return;
    pending_ += bytes;
    const double now = seconds();
    if (now - sent_at_ < 0.1) return;
    flush();
    sent_at_ = now;
  }
  void clear() override {
    if (!active_) return;
    flush();
    emit(event(PROGRESS_CLEAR));
  }
  void end() override {
    if (!active_) return;
    flush();
    emit(event(PROGRESS_END));
    active_ = false;
  }
  void wait_start(const char *what) override {
    remote_message m = event(PROGRESS_WAIT);
    m.text = what;
    emit(m);
  }
  void wait_end() override { emit(event(PROGRESS_WAIT_END)); }

private:
  static double seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  static remote_message event(uint8_t kind) {
    remote_message m;
    m.tag = REMOTE_PROGRESS;
    m.small = kind;
    return m;
  }
  void flush() {
    if (pending_ == 0) return;
    remote_message m = event(PROGRESS_ADD);
    m.size = pending_;
    pending_ = 0;
    emit(m);
  }
  void emit(const remote_message &m) {
    if (wanted_) channel_.send(m);
  }

  session_channel &channel_;
  bool wanted_ = false;
  bool active_ = false;
  uint32_t pending_ = 0;
  double sent_at_ = 0;
};

// ---- the session ----------------------------------------------------------

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

struct session {
  session_channel &channel;
  served_port port;
  serve_classes allowed;
  session_files files{channel};
  session_progress progress{channel};
};

void send_result(session &s, int status) {
  remote_message e;
  e.tag = REMOTE_RESULT;
  e.status = status;
  s.channel.send(e);
}

// A request refused before it runs: its line on stderr and status 2, and,
// for a request with --json, the usage object the command prints.
void refuse(session &s, const std::string &problem,
            const std::vector<std::string> *words = nullptr) {
  const std::string text = "cartlink: " + problem + "\n";
  if (words) {
    const cartlink_line line = parse_request(*words);
    if (line.json) {
      json_object object;
      const std::string command = command_name(line.words);
      if (command.empty())
        object.add_null("command");
      else
        object.add("command", command);
      object.add("port", s.port.number).add("ok", false).add("result", "usage");
      object.add("message", text.substr(0, text.size() - 1));
      remote_message out;
      out.tag = REMOTE_OUTPUT;
      out.small = 1;
      const std::string line_out = object.text() + "\n";
      out.data.assign(line_out.begin(), line_out.end());
      s.channel.send(out);
    }
  }
  remote_message o;
  o.tag = REMOTE_OUTPUT;
  o.small = 2;
  o.data.assign(text.begin(), text.end());
  s.channel.send(o);
  send_result(s, 2);
}

void run_request(session &s, const remote_message &request) {
  if (std::string problem = check_request(request.words, s.allowed); !problem.empty())
    return refuse(s, problem, &request.words);

  std::vector<std::string> words = {"cartlink", "-p", std::to_string(s.port.number)};
  words.insert(words.end(), request.words.begin(), request.words.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  served_run run;
  run.device_label = request.text;
  std::string kept;
  run.keep_rom_before_flash = [&kept](const std::vector<uint8_t> &rom) {
    std::string problem;
    kept = keep_rom_copy(rom, problem);
    if (kept.empty())
      std::fprintf(stderr, "cartlink serve: no copy of the ROM kept here: %s.\n", problem.c_str());
  };

  clear_interrupt();
  s.progress.want((request.number & REQUEST_PROGRESS) != 0);
  set_progress_relay(&s.progress);
  set_served_files(&s.files);
  std::FILE *saved_out = stdout, *saved_err = stderr;
  std::FILE *out = open_cookie(s.channel, 1, 'O'), *err = open_cookie(s.channel, 2, 'O');
  if (!out || !err) {
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    set_served_files(nullptr);
    return refuse(s, "serve: out of memory");
  }
  setvbuf(out, nullptr, _IOFBF, 65536);
  setvbuf(err, nullptr, _IOLBF, 4096);
  // gdb --stdio: the session's bytes cross as B messages, through a socket
  // pair whose far end a thread of its own relays to the client.
  int pair[2] = {-1, -1};
  std::thread relay;
  if (command_name(parse_cartlink_line(static_cast<int>(words.size()), argv.data()).words) ==
      "gdb") {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      std::fclose(out);
      std::fclose(err);
      set_served_files(nullptr);
      return refuse(s, std::string("serve: no stream for gdb: ") + std::strerror(errno));
    }
    run.gdb_stream = pair[0];
    run.gdb_may_write = s.allowed.write;
    run.gdb_may_start = s.allowed.run;
    s.channel.stream_to(pair[1]);
    s.channel.send(remote_simple(REMOTE_STREAM_OPEN));
    // The relay takes no signal: they are the job's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    relay = std::thread([&s, fd = pair[1]] {
      std::vector<uint8_t> buffer(REMOTE_STREAM_LIMIT);
      for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        remote_message b;
        b.tag = REMOTE_STREAM;
        b.data.assign(buffer.begin(), buffer.begin() + n);
        if (!s.channel.send(b)) break;
      }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  stdout = out;
  stderr = err;
  s.channel.job_running(true);
  const int status = cartlink_run(static_cast<int>(words.size()), argv.data(), &run);
  s.channel.job_running(false);
  if (relay.joinable()) {
    // Its last bytes go out before the result.
    ::shutdown(pair[0], SHUT_RDWR);
    relay.join();
    s.channel.stream_to(-1);
    ::close(pair[0]);
    ::close(pair[1]);
  }
  reset_link_log();
  std::fclose(out);
  std::fclose(err);
  stdout = saved_out;
  stderr = saved_err;
  set_served_files(nullptr);

  if (!run.rom_state.empty()) {
    flash_record record;
    record.when = utc_now();
    const cartlink_line asked = parse_cartlink_line(static_cast<int>(words.size()), argv.data());
    if (asked.words.size() > 2) record.image = asked.words[2];
    const std::string device = port_table_device(s.port.number);
    record.port =
        "LPT" + std::to_string(s.port.number) + (device.empty() ? "" : " (" + device + ")");
    record.rom_state = run.rom_state;
    record.exit_status = status;
    record.client_to_the_end = !s.channel.gone();
    record.kept_rom = kept;
    std::string problem;
    if (!write_flash_record(record, problem)) complain("the flash's record: " + problem);
  }
  send_result(s, status);
}

}  // namespace

int serve_session(const cartlink_line &line) {
  install_interrupt_handlers();
  // The protocol moves off descriptors 0 and 1: nothing else may write into
  // it, and a job reads nothing of it.
  const int in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0 || err < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0 ||
      dup2(null, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "cartlink serve: cannot set up its descriptors: %s\n",
                 std::strerror(errno));
    return 1;
  }
  close(null);
  complaints = fdopen(err, "w");

  auto quit = [&](const std::string &problem) {
    complain(problem);
    remote_write(out, remote_encode(remote_simple(REMOTE_QUIT, problem), remote_side::server));
    return 1;
  };

  // The port: -p or -P fix it; a PORTSPEC asks for one. Under a forced
  // command, what the client asked for is in SSH_ORIGINAL_COMMAND, and a
  // PORTSPEC on serve's own line is fixed.
  std::optional<served_port> fixed;
  std::string own = line.words.size() > 1 ? line.words[1] : "", asked = own, problem;
  if (line.port_given || line.device) fixed = served_port{line.port, line.device};
  if (const char *original = std::getenv("SSH_ORIGINAL_COMMAND")) {
    if (!parse_original_command(original, asked, problem)) return quit(problem);
    if (!own.empty() && !fixed) {
      served_port p;
      if (!parse_portspec(own, p, problem)) return quit(problem);
      fixed = p;
    }
  }
  served_port port;
  if (!choose_served_port(fixed, asked, port, problem)) return quit(problem);
  if (port.device) port_table_choose(port.number, *port.device);
  // A port that names yet another machine has no port here to serve.
  const std::string lpt = "LPT" + std::to_string(port.number);
  const char *variable = std::getenv(("CARTLINK_" + lpt).c_str());
  const std::string setting = port.device ? *port.device : variable ? variable : "";
  const std::vector<port_kind> kinds = standard_port_kinds();
  if (const port_kind *kind = port_kind_of(kinds, setting); kind && kind->whole_jobs)
    return quit(lpt + " is " + quoted_word(setting) +
                " here, another machine's port: serve serves a port of this machine");

  // The reader thread is never joined (it may sit in a read when the
  // session ends): what it uses lives as long as the process.
  static session_channel *const live_channel = new session_channel(in, out);
  session_channel &channel = *live_channel;
  static session *const live_session = new session{channel, port, parse_classes(line.allow)};
  session &s = *live_session;

  remote_message hello;
  hello.tag = REMOTE_HELLO;
  hello.number = REMOTE_VERSION;
  hello.text = std::string("cartlink ") + cartlink_version_text();
  hello.small = static_cast<uint8_t>(port.number);
  hello.device_text = port.device.value_or("");
  hello.allowed = s.allowed.text();
  channel.send(hello);
  channel.start();

  remote_message m;
  if (!channel.next(m)) return channel.broken() ? 1 : 0;
  if (m.tag != REMOTE_HELLO) {
    channel.end_with("the client's first message was no hello; the session ends");
    return 1;
  }
  if (m.number != REMOTE_VERSION) {
    channel.end_with("the client speaks protocol version " + std::to_string(m.number) +
                     ", and this server only " + std::to_string(REMOTE_VERSION));
    return 1;
  }
  while (channel.next(m)) {
    if (m.tag != REMOTE_REQUEST) {
      channel.end_with("the client broke the protocol: a second hello; the session ends");
      break;
    }
    run_request(s, m);
    if (channel.gone()) break;
  }
  return channel.broken() ? 1 : 0;
}
