// SPDX-License-Identifier: GPL-2.0-or-later
// Payload bytes per second of a 64 KiB memory read from the cartsim program
// through the virtual cable, with the real link library on the tool side.
//
// Each byte the link exchanges costs 10 register operations on the cable
// (per nibble: strobe up, strobe down, and three status reads: the idle
// check, the read that sees the line, the read that takes the nibble). Each
// status read is one round trip to cartsim. A 256-byte block takes 276 byte
// exchanges (prefix 3, header 8, data 256, trailer 8, checksum 1).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "background_cartsim.h"
#include "cable_port.h"
#include "cartlink.h"
#include "port_io.h"
#include "scratch_dir.h"

namespace {

constexpr int BLOCK = 256;
constexpr int READ_SIZE = 64 * 1024;
constexpr int BYTE_EXCHANGES_PER_BLOCK = 3 + 8 + BLOCK + 8 + 1;
constexpr int REGISTER_OPS_PER_BYTE = 10;
constexpr int STATUS_READS_PER_BYTE = 6;

// cartsim serving on a socket in a directory of its own, for one benchmark.
struct cartsim_process {
  scratch_dir dir;
  std::string socket = dir.path("cable.sock");
  cartsim_server server{socket, {"--mode", "game"}, dir.path("stderr")};

  // Connects LPT1 of the link to it once it listens.
  bool attach() {
    std::string error;
    if (!server.ready()) return false;
    // The byte protocol, which the counters describe.
    auto backend = cable_port_connect(socket, &error, "", false);
    if (!backend) return false;
    port_table_install(1, std::move(backend), 0x378);
    link_select_port(0x378);
    return true;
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
  state.counters["byte_exchanges/s"] =
      benchmark::Counter(byte_exchanges, benchmark::Counter::kIsRate);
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

}  // namespace

BENCHMARK_MAIN();
