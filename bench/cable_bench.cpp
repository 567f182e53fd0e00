// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of the virtual cable: status reads per second between a tool's cable
// backend and a cable server in another process, as a tool and cartsim run.
// A real parallel port costs about 1 to 3 microseconds per register access.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cable_port.h"
#include "cable_server.h"

namespace {

// A peer that answers at once: the handshake line follows the strobe, so
// the status alternates the way a nibble exchange sees it.
struct echo_peer : cable_peer {
  void on_data(uint8_t v) override { strobe = (v & 0x10) != 0; }
  void on_control(uint8_t) override {}
  uint8_t on_status_read() override { return strobe ? 0xF8 : 0x80; }
  bool strobe = false;
};

// A cable server in a child process for the length of one benchmark.
class server_process {
public:
  server_process() {
    path_ = "/tmp/cable-bench-" + std::to_string(::getpid()) + ".sock";
    std::string error;
    if (!listener_.listen(path_, &error)) {
      std::fprintf(stderr, "cable_bench: %s\n", error.c_str());
      std::exit(1);
    }
    child_ = ::fork();
    if (child_ == 0) {
      echo_peer peer;
      cable_serve_one(listener_.fd(), peer, nullptr, &error);
      ::_exit(0);
    }
  }
  // The server ends when the tool's connection closes; one that never got
  // a connection is ended here.
  ~server_process() {
    int status;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(child_, &status, WNOHANG) == child_) return;
      ::usleep(10 * 1000);
    }
    ::kill(child_, SIGKILL);
    ::waitpid(child_, &status, 0);
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
  cable_listener listener_;
  pid_t child_ = -1;
};

std::unique_ptr<port_backend> connect(const server_process &server, benchmark::State &state) {
  std::string error;
  auto cable = cable_port_connect(server.path(), &error);
  if (!cable) state.SkipWithError(("cannot connect: " + error).c_str());
  return cable;
}

// Status reads alone: one round trip each.
void BM_StatusRead(benchmark::State &state) {
  server_process server;
  {
    auto cable = connect(server, state);
    if (!cable) return;
    for (auto _ : state) benchmark::DoNotOptimize(cable->read_status());
    state.SetItemsProcessed(state.iterations());
  }
}
BENCHMARK(BM_StatusRead)->UseRealTime();

// One nibble exchange as the link makes it: idle check, offer, wait for the
// line, take the reply, strobe down. Counted in status reads.
void BM_NibbleExchange(benchmark::State &state) {
  server_process server;
  {
    auto cable = connect(server, state);
    if (!cable) return;
    for (auto _ : state) {
      benchmark::DoNotOptimize(cable->read_status());
      cable->write_register(PORT_DATA, 0x15);
      benchmark::DoNotOptimize(cable->read_status());
      benchmark::DoNotOptimize(cable->read_status());
      cable->write_register(PORT_DATA, 0x00);
    }
    state.SetItemsProcessed(state.iterations() * 3);
  }
}
BENCHMARK(BM_NibbleExchange)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
