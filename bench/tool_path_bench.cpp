// SPDX-License-Identifier: GPL-2.0-or-later
// Register operations per payload byte on each tool's main path, against the
// least the protocol allows.
//
// Each tool's job runs in this process against an emulated cartridge that
// answers at once, through a port backend that counts every register
// operation. The minimum is worked out from the protocol alone: the port
// selection, one wake-up probe per connection, and for every byte exchange
// 2 nibble swaps of 2 data writes and 3 status reads each. A block of n bytes
// is n + 20 byte exchanges with its prefix; 'e' is 4, 'B' and 'U' 4, 'X' 7.
// The counter `ratio` (operations counted / minimum) must be exactly 1.
//
// The time per iteration is the cost of the link, the job and the emulated
// cartridge together, with no port I/O at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cartlink.h"
#include "counting_cartridge.h"
#include "jobs.h"

namespace {

constexpr uint64_t MODE_QUERY = 4;   // 'G' 'T' 'e' and the mode byte
constexpr uint64_t ROM_COMMAND = 4;  // 'G' 'T' 'B' or 'U' and the final reply
constexpr uint64_t EXECUTE = 7;      // 'G' 'T' 'X' and 4 address bytes
constexpr uint64_t CONNECTIONS = 2;  // every job wakes the cartridge twice

constexpr uint64_t TRANSFER_SIZE = 64 * 1024 + 100;  // 256 full blocks and a short one
constexpr uint32_t RAM_ADDRESS = 0x80010000;

void report(benchmark::State &state, const register_counts &got, const register_counts &least,
            uint64_t payload) {
  const double p = static_cast<double>(payload);
  state.counters["payload_bytes"] = p;
  state.counters["reg_ops"] = static_cast<double>(got.total());
  state.counters["reg_ops_min"] = static_cast<double>(least.total());
  state.counters["ops_per_byte"] = static_cast<double>(got.total()) / p;
  state.counters["min_per_byte"] = static_cast<double>(least.total()) / p;
  state.counters["ratio"] = static_cast<double>(got.total()) / static_cast<double>(least.total());
  state.counters["ratio_data"] =
      static_cast<double>(got.data_writes) / static_cast<double>(least.data_writes);
  state.counters["ratio_status"] =
      static_cast<double>(got.status_reads) / static_cast<double>(least.status_reads);
  state.counters["ratio_control"] =
      static_cast<double>(got.control_writes) / static_cast<double>(least.control_writes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
}

// Runs job once per iteration on a fresh cartridge in the given mode and
// reports the counts of the last run.
template <typename Job>
void run_tool(benchmark::State &state, uint8_t mode, uint64_t payload, uint64_t bytes, Job job) {
  register_counts got;
  for (auto _ : state) {
    state.PauseTiming();
    auto cart = std::make_unique<counting_cartridge>(mode);
    state.ResumeTiming();
    int16_t result = quietly(job);
    state.PauseTiming();
    got = cart->counts();
    cart.reset();
    state.ResumeTiming();
    if (result != 0) {
      state.SkipWithError(("job failed with " + std::to_string(result)).c_str());
      return;
    }
  }
  report(state, got, protocol_minimum(CONNECTIONS, bytes), payload);
}

void BM_Upload(benchmark::State &state) {
  scratch_dir dir;
  const std::string file = dir.path("in.bin");
  if (!write_pattern_file(file, TRANSFER_SIZE)) return state.SkipWithError("cannot write input");
  run_tool(state, SIM_MODE_GAME, TRANSFER_SIZE,
           MODE_QUERY + blocks_frame_bytes(TRANSFER_SIZE) + MODE_QUERY,
           [&] { return upload_file(file.c_str(), RAM_ADDRESS); });
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond);

void BM_DumpRam(benchmark::State &state) {
  scratch_dir dir;
  const std::string file = dir.path("out.bin");
  run_tool(state, SIM_MODE_GAME, TRANSFER_SIZE,
           MODE_QUERY + blocks_frame_bytes(TRANSFER_SIZE) + MODE_QUERY,
           [&] { return dump_ram(file.c_str(), RAM_ADDRESS, TRANSFER_SIZE); });
}
BENCHMARK(BM_DumpRam)->Unit(benchmark::kMillisecond);

void BM_DumpRom(benchmark::State &state) {
  scratch_dir dir;
  const std::string file = dir.path("rom.bin");
  run_tool(state, SIM_MODE_REFLASH, ROM_IMAGE_SIZE,
           MODE_QUERY + ROM_COMMAND + blocks_frame_bytes(ROM_IMAGE_SIZE) + MODE_QUERY,
           [&] { return dump_rom(file.c_str()); });
}
BENCHMARK(BM_DumpRom)->Unit(benchmark::kMillisecond);

// An image shorter than the ROM: its last block is padded, the rest of the
// staging area is sent as fill blocks; 2048 blocks of 256 bytes either way.
void BM_FlashRom(benchmark::State &state) {
  scratch_dir dir;
  const std::string file = dir.path("image.bin");
  if (!write_pattern_file(file, 300000)) return state.SkipWithError("cannot write image");
  run_tool(state, SIM_MODE_REFLASH, ROM_IMAGE_SIZE,
           MODE_QUERY + blocks_frame_bytes(ROM_IMAGE_SIZE) + ROM_COMMAND + MODE_QUERY,
           [&] { return flash_rom(file.c_str()); });
}
BENCHMARK(BM_FlashRom)->Unit(benchmark::kMillisecond);

void BM_RunExe(benchmark::State &state) {
  scratch_dir dir;
  const std::string file = dir.path("prog.exe");
  if (!write_exe_file(file, TRANSFER_SIZE, RAM_ADDRESS, RAM_ADDRESS + 0x100))
    return state.SkipWithError("cannot write exe");
  run_tool(state, SIM_MODE_REFLASH, TRANSFER_SIZE,
           MODE_QUERY + blocks_frame_bytes(TRANSFER_SIZE) + EXECUTE,
           [&] { return run_exe(file.c_str()); });
}
BENCHMARK(BM_RunExe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
