// SPDX-License-Identifier: GPL-2.0-or-later
// What the wire trace costs per register access: a port table entry opened
// from CARTLINK_LPT1 with a backend that does nothing, accessed as the link
// does (a data write and a status read), without CARTLINK_TRACE and with it
// (the trace written to a file in TMPDIR).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "port_io.h"
#include "port_table.h"

namespace {

struct idle_port : port_backend {
  void write_register(unsigned, uint8_t) override {}
  uint8_t read_status() override { return status ^= 0x88; }  // handshake and reply toggle
  uint8_t status = 0x80;
};

void register_accesses(benchmark::State &state, bool traced) {
  std::string trace = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/trace_bench_" + std::to_string(getpid()) + ".vcd";
  if (traced)
    setenv("CARTLINK_TRACE", trace.c_str(), 1);
  else
    unsetenv("CARTLINK_TRACE");
  setenv("CARTLINK_LPT1", "idle:", 1);
  std::vector<port_kind> kinds = {{"idle",
                                   [](int, const std::string &, uint16_t *, std::string *) {
                                     return std::unique_ptr<port_backend>(
                                         std::make_unique<idle_port>());
                                   },
                                   false}};
  {
    port_table table(kinds, nullptr);
    uint16_t base = table.word(1);
    uint8_t data = 0;
    for (auto _ : state) {
      table.outb(base, data ^= 0x13);
      benchmark::DoNotOptimize(table.inb(base + 1));
    }
    state.SetItemsProcessed(state.iterations() * 2);  // register accesses
  }
  unlink(trace.c_str());
  unsetenv("CARTLINK_TRACE");
}

void BM_RegisterAccessUntraced(benchmark::State &state) { register_accesses(state, false); }
void BM_RegisterAccessTraced(benchmark::State &state) { register_accesses(state, true); }

}  // namespace

BENCHMARK(BM_RegisterAccessUntraced);
BENCHMARK(BM_RegisterAccessTraced);
BENCHMARK_MAIN();
