// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink gdb: a GDB remote server on standard input and output (GDB's
// "target remote | cartlink gdb --stdio") or on a TCP port, one client at a
// time, with the cartridge's memory behind it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "cartlink_jobs.h"
#include "gdb_cartridge.h"
#include "interrupt.h"
#include "load_image.h"
#include "program_parts.h"
#include "progress.h"
#include "whole_file.h"

namespace {

// A descriptor closed when it goes.
class descriptor {
public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  descriptor(const descriptor &) = delete;
  descriptor &operator=(const descriptor &) = delete;
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class serve_end { client_left, signal, failed };

// One client, until it ends the session or goes. listener, when given, is
// watched for a second client, which is turned away.
serve_end serve(job_context &ctx, gdb_target &target, uint32_t pc, int in, int out,
                int listener = -1) {
  gdb_connection connection(target, pc);
  uint8_t buffer[4096];
  while (!connection.ended()) {
    if (interrupted()) return serve_end::signal;
    pollfd fds[2] = {{in, POLLIN, 0}, {listener, POLLIN, 0}};
    const int ready = ::poll(fds, listener >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ctx.problem("Cannot wait for GDB: %s.\n", std::strerror(errno));
      return serve_end::failed;
    }
    if (listener >= 0 && (fds[1].revents & POLLIN)) {
      descriptor other(::accept(listener, nullptr, nullptr));
      if (other.get() >= 0)
        ctx.tell("cartlink gdb: turned away a second GDB client: one at a time.\n");
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ctx.problem("Cannot read from GDB: %s.\n", std::strerror(errno));
      return serve_end::failed;
    }
    if (n == 0) return serve_end::client_left;
    const std::string reply = connection.receive(buffer, static_cast<size_t>(n));
    if (!write_all(out, reply)) {
      if (interrupted()) return serve_end::signal;
      ctx.problem("Cannot write to GDB: %s.\n", std::strerror(errno != 0 ? errno : EPIPE));
      return serve_end::failed;
    }
  }
  return serve_end::client_left;
}

// "HOST:PORT" or "PORT"; the host is 127.0.0.1 unless given.
bool split_listen(const std::string &text, std::string &host, std::string &port) {
  const size_t colon = text.rfind(':');
  host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !host.empty() && !port.empty();
}

job_result listen_and_serve(job_context &ctx, gdb_target &target, uint32_t pc,
                            const std::string &where) {
  std::string host, port;
  if (!split_listen(where, host, port)) {
    ctx.problem("Cannot listen on %s: it wants [HOST:]PORT.\n", where.c_str());
    return job_result::bad_input;
  }
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    ctx.problem("Cannot listen on %s: %s.\n", where.c_str(), gai_strerror(e));
    return job_result::bad_input;
  }
  descriptor listener(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  const int yes = 1;
  int error = listener.get() < 0 ? errno : 0;
  if (error == 0) ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (error == 0 && (::bind(listener.get(), found->ai_addr, found->ai_addrlen) != 0 ||
                     ::listen(listener.get(), 1) != 0))
    error = errno;
  ::freeaddrinfo(found);
  if (error != 0) {
    ctx.problem("Cannot listen on %s: %s.\n", where.c_str(), std::strerror(error));
    return job_result::file_failed;
  }
  sockaddr_storage bound = {};
  socklen_t length = sizeof bound;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&bound), &length);
  char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, name, sizeof name, service,
                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  const bool v6 = bound.ss_family == AF_INET6;
  const bool loopback =
      v6 ? IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_addr)
         : (ntohl(reinterpret_cast<sockaddr_in *>(&bound)->sin_addr.s_addr) >> 24) == 127;
  if (!loopback)
    ctx.tell(
        "cartlink gdb: %s is not this machine's loopback: whoever reaches it reads and "
        "writes PSX memory, with no password (ssh -L reaches 127.0.0.1 safely).\n",
        host.c_str());
  // What GDB on this machine connects to: a wildcard address is reached
  // as localhost.
  const std::string shown = v6 ? "[" + std::string(name) + "]" : name;
  const bool wildcard = std::strcmp(name, "0.0.0.0") == 0 || std::strcmp(name, "::") == 0;
  ctx.tell("cartlink gdb: listening on %s:%s (target remote %s:%s)\n", shown.c_str(), service,
           wildcard ? "localhost" : shown.c_str(), service);

  for (;;) {
    pollfd fds = {listener.get(), POLLIN, 0};
    if (interrupted()) return job_result::link_failed;
    if (::poll(&fds, 1, -1) < 0) {
      if (errno == EINTR) continue;
      ctx.problem("Cannot wait for GDB: %s.\n", std::strerror(errno));
      return job_result::file_failed;
    }
    descriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    ctx.say("cartlink gdb: a GDB client connected.\n");
    const serve_end end = serve(ctx, target, pc, client.get(), client.get(), listener.get());
    if (end == serve_end::signal) return job_result::link_failed;
    ctx.say("cartlink gdb: the GDB client left.\n");
  }
}

// The ELF file's entry point and the ranges its load sends, with why run
// would refuse them.
job_result read_elf(job_context &ctx, const std::string &path, uint32_t &entry,
                    gdb_load_check &check) {
  program_file file;
  if (!file.open(path)) {
    ctx.problem("%s\n",
                whole_file_problem(whole_file_status::cannot_open, path, 0, file.error()).c_str());
    return job_result::file_failed;
  }
  program_layout layout;
  std::string reason;
  if (file.reach(4) != reach_result::reached || !is_elf(file.bytes())) {
    if (file.error() != 0) {
      ctx.problem("%s\n",
                  whole_file_problem(whole_file_status::read_error, path, 0, file.error()).c_str());
      return job_result::file_failed;
    }
    ctx.problem("Cannot use %s: it is not an ELF file.\n", path.c_str());
    return job_result::bad_input;
  }
  if (!read_elf_program(file, layout, reason)) {
    if (reason.empty()) {
      ctx.problem("%s\n",
                  whole_file_problem(whole_file_status::read_error, path, 0, file.error()).c_str());
      return job_result::file_failed;
    }
    ctx.problem("Cannot use %s: %s.\n", path.c_str(), reason.c_str());
    return job_result::bad_input;
  }
  entry = layout.entry;
  check.path = path;
  for (const program_part &part : layout.parts)
    if (part.file_size > 0) check.ranges.push_back({part.load, part.file_size});
  // What run would refuse, planned again on a file of its own.
  for (bool force : {false, true}) {
    program_file again;
    load_image image;
    std::string problem;
    if (!again.open(path)) continue;
    if (make_load_image(again, {false, force}, image, problem) != load_problem::bad_file) continue;
    // run's way past it is its --force; here it is GDB's monitor command.
    const std::string run_hint = " (--force loads it all the same)";
    if (problem.size() >= run_hint.size() &&
        problem.compare(problem.size() - run_hint.size(), run_hint.size(), run_hint) == 0)
      problem.replace(problem.size() - run_hint.size(), run_hint.size(),
                      "; monitor force on loads it all the same");
    (force ? check.forced_problem : check.problem) = problem;
  }
  return job_result::done;
}

}  // namespace

job_result gdb_job(job_context &ctx, const gdb_options &options) {
  uint32_t pc = 0;
  gdb_load_check check;
  if (!options.elf.empty()) {
    try {
      if (job_result r = read_elf(ctx, options.elf, pc, check); r != job_result::done) return r;
    } catch (const std::bad_alloc &) {
      ctx.problem("Cannot use %s: not enough memory to read it.\n", options.elf.c_str());
      return job_result::file_failed;
    }
  }
  // Nothing but the session may reach GDB: no progress lines.
  progress_off();
  gdb_cartridge target(ctx, std::move(check));
  if (options.listen.empty()) {
    const int in = ctx.gdb_stream >= 0 ? ctx.gdb_stream : STDIN_FILENO;
    const int out = ctx.gdb_stream >= 0 ? ctx.gdb_stream : STDOUT_FILENO;
    const serve_end end = serve(ctx, target, pc, in, out);
    return end == serve_end::failed   ? job_result::file_failed
           : end == serve_end::signal ? job_result::link_failed
                                      : job_result::done;
  }
  target.backups_here_only();
  return listen_and_serve(ctx, target, pc, options.listen);
}
