#include "cartsim_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cable_port.h"
#include "cartlink.h"
#include "port_io.h"

namespace {

pid_t spawn(const std::vector<std::string> &args, const std::string &out_file,
            const std::string &err_file, int closed_fd = -1) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  if (closed_fd >= 0)
    ::close(closed_fd);
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(126);
}

// Waits for pid at most `seconds`; its status (128 + signal when killed), or
// -1 when it has not ended by then.
int wait_bounded(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

} // namespace

scratch_dir::scratch_dir() {
  char pattern[] = "/tmp/cartsim-test-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  const std::string text = read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> read_lines(const std::string &path) {
  std::istringstream in(read_text(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

finished_run run_cartsim(const std::vector<std::string> &args, const std::string &scratch,
                         int closed_fd) {
  std::vector<std::string> argv{CARTSIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  finished_run run;
  run.status = wait_bounded(spawn(argv, out, err, closed_fd), 60);
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

cartsim_server::cartsim_server(const std::string &socket, const std::vector<std::string> &args,
                               const std::string &stderr_file)
    : socket_(socket), stderr_file_(stderr_file) {
  std::vector<std::string> argv{CARTSIM_PATH, "serve", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, "/dev/null", stderr_file);
}

cartsim_server::~cartsim_server() {
  if (pid_ > 0)
    stop(SIGKILL);
}

bool cartsim_server::ready() {
  // The server says so on stderr once it listens (a probing connection would
  // show in its command log).
  const std::string line = "cartsim: serving on " + socket_;
  for (int i = 0; i < 2000; ++i) {
    if (read_text(stderr_file_).find(line) != std::string::npos)
      return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int cartsim_server::stop(int signal) {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, signal);
  const int status = wait_bounded(pid_, 10);
  pid_ = -1;
  return status;
}

cable_attachment::cable_attachment(const std::string &socket) {
  std::string error;
  auto backend = cable_port_connect(socket, &error);
  if (!backend)
    return;
  port_table_install(1, std::move(backend), 0x378);
  link_select_port(0x378);
  connected_ = true;
}

cable_attachment::~cable_attachment() {
  link_select_port(0);
  port_table_reset();
}

bool wait_for_line(const std::string &path, const std::string &line, int count) {
  for (int i = 0; i < 2000; ++i) {
    const auto lines = read_lines(path);
    if (std::count(lines.begin(), lines.end(), line) >= count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
