// Payload bytes per second of a 64 KiB memory read from the cartsim program
// through the virtual cable, with the real link library on the tool side.
//
// Each byte the link exchanges costs 10 register operations on the cable
// (per nibble: strobe up, strobe down, and three status reads: the idle
// check, the read that sees the line, the read that takes the nibble). Each
// status read is one round trip to cartsim. A 256-byte block takes 276 byte
// exchanges (prefix 3, header 8, data 256, trailer 8, checksum 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cable_port.h"
#include "cartlink.h"
#include "port_io.h"

namespace {

constexpr int BLOCK = 256;
constexpr int READ_SIZE = 64 * 1024;
constexpr int BYTE_EXCHANGES_PER_BLOCK = 3 + 8 + BLOCK + 8 + 1;
constexpr int REGISTER_OPS_PER_BYTE = 10;
constexpr int STATUS_READS_PER_BYTE = 6;

// cartsim serving on a socket in a directory of its own, for one benchmark.
struct cartsim_process {
  std::string dir;
  std::string socket;
  pid_t pid = -1;

  cartsim_process() {
    char pattern[] = "/tmp/cartsim-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    socket = dir + "/cable.sock";
    pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      ::execl(CARTSIM_PATH, CARTSIM_PATH, "serve", socket.c_str(), "--mode", "game",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
  }
  ~cartsim_process() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::rmdir(dir.c_str());
  }
  // Connects LPT1 of the link to it, trying for up to 10 s while it starts.
  bool attach() {
    for (int i = 0; i < 1000; ++i) {
      std::string error;
      if (auto backend = cable_port_connect(socket, &error)) {
        port_table_install(1, std::move(backend), 0x378);
        link_select_port(0x378);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

void BM_CartsimRead64KiB(benchmark::State &state) {
  cartsim_process cartsim;
  if (!cartsim.attach() || cart_connect() != 0) {
    state.SkipWithError("cartsim did not answer");
    return;
  }
  std::vector<uint8_t> buffer(READ_SIZE);
  for (auto _ : state) {
    for (int offset = 0; offset < READ_SIZE; offset += BLOCK) {
      if (cart_read_memory(buffer.data() + offset, BLOCK, 0x80000000u + offset) != 0) {
        state.SkipWithError("block read failed");
        break;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  const double blocks = static_cast<double>(state.iterations()) * (READ_SIZE / BLOCK);
  const double byte_exchanges = blocks * BYTE_EXCHANGES_PER_BLOCK;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * READ_SIZE);
  state.counters["byte_exchanges/s"] = benchmark::Counter(byte_exchanges, benchmark::Counter::kIsRate);
  state.counters["register_ops/s"] =
      benchmark::Counter(byte_exchanges * REGISTER_OPS_PER_BYTE, benchmark::Counter::kIsRate);
  state.counters["status_reads/s"] =
      benchmark::Counter(byte_exchanges * STATUS_READS_PER_BYTE, benchmark::Counter::kIsRate);
  state.counters["register_ops_per_payload_byte"] =
      double(BYTE_EXCHANGES_PER_BLOCK * REGISTER_OPS_PER_BYTE) / BLOCK;
  link_select_port(0);
  port_table_reset();
}
BENCHMARK(BM_CartsimRead64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
