// SPDX-License-Identifier: GPL-2.0-or-later
// CPU cost of the link per register operation, for callgrind.
//
//   link_cost [KIB]
//
// Runs dumpram of KIB KiB (default 64) in this process against the emulated
// cartridge behind a counting port, inside measured_run(), and prints the
// register operations it made. Under
//   valgrind --tool=callgrind link_cost
// the inclusive instructions of measured_run() divided by the register
// operations give the cost of one operation, and the inclusive cost of the
// cartridge's on_data/on_status_read is the emulated peer's share of it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "counting_cartridge.h"
#include "jobs.h"

namespace {

[[gnu::noinline]] int16_t measured_run(const char *path, uint32_t size) {
  return dump_ram(path, 0x80000000, size);
}

}  // namespace

int main(int argc, char **argv) {
  uint32_t kib = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 64;
  if (kib == 0 || kib > 2048) {
    std::fprintf(stderr, "link_cost: size in KiB must be 1 to 2048\n");
    return 2;
  }
  scratch_dir dir;
  const std::string file = dir.path("out.bin");
  counting_cartridge cart(SIM_MODE_GAME);
  int16_t result = quietly([&] { return measured_run(file.c_str(), kib * 1024); });
  if (result != 0) {
    std::fprintf(stderr, "link_cost: dumpram failed with %d\n", result);
    return 1;
  }
  const register_counts &c = cart.counts();
  std::printf(
      "payload_bytes %u\nregister_ops %llu\ndata_writes %llu\nstatus_reads %llu\n"
      "control_writes %llu\n",
      kib * 1024, static_cast<unsigned long long>(c.total()),
      static_cast<unsigned long long>(c.data_writes),
      static_cast<unsigned long long>(c.status_reads),
      static_cast<unsigned long long>(c.control_writes));
  return 0;
}
