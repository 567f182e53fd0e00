// SPDX-License-Identifier: GPL-2.0-or-later
// Memory held while uploading a file, in this process against the emulated
// cartridge (an upload of 100 MiB through the virtual cable would take hours).
//
//   upload_rss FILE
//
// Prints the peak resident set size (getrusage ru_maxrss, KiB) before and
// after uploading FILE to 0x80000000, and the register operations made. The
// emulated RAM is 2 MiB: bytes past it go to unmapped addresses and are
// dropped by the cartridge, but every block is still sent and checksummed.
#include <cstdio>

#include <sys/resource.h>

#include "counting_cartridge.h"
#include "jobs.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: upload_rss FILE\n");
    return 2;
  }
  counting_cartridge cart(SIM_MODE_GAME);
  const long before = peak_rss_kib();
  int16_t result = quietly([&] { return upload_file(argv[1], 0x80000000); });
  const long after = peak_rss_kib();
  if (result != 0) {
    std::fprintf(stderr, "upload_rss: upload failed with %d\n", result);
    return 1;
  }
  std::printf("peak_rss_before_kib %ld\npeak_rss_after_kib %ld\nregister_ops %llu\n", before, after,
              static_cast<unsigned long long>(cart.counts().total()));
  return 0;
}
