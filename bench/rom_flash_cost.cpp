// SPDX-License-Identifier: GPL-2.0-or-later
// Register operations of cartlink rom flash, counted, beside one read of
// the whole ROM (rom backup: 'B' and 2048 block reads).
//
//   rom_flash_cost
//
// Three images against the same ROM: one block changed, 64 KiB changed,
// every block changed; each flashed as the job does by default (only the
// blocks that differ from the ROM as read are sent) and with --full (every
// block, the traffic of a flash that trusts nothing in the staging area).
// Each line gives the operations, their ratio to the one read and the time
// they take on a real port at 1, 2 and 3 µs per access. The counts are the
// protocol's own (the cartridge answers at once) and repeat exactly.
#include <cstdio>
#include <string>
#include <vector>

#include "boot_rom.h"
#include "cartlink.h"
#include "cartlink_jobs.h"
#include "counting_cartridge.h"
#include "data_pattern.h"

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The register operations of one job on a cartridge that holds rom.
template <typename Job> uint64_t count(const std::vector<uint8_t> &rom, Job job, bool *ok) {
  counting_cartridge cart(SIM_MODE_REFLASH);
  cart.cartridge().state().rom = rom;
  job_context ctx;
  ctx.quiet = true;
  *ok = quietly([&] { return job(ctx); }) == job_result::done;
  return cart.counts().total();
}

}  // namespace

int main() {
  scratch_dir dir;
  const std::vector<uint8_t> rom = bootable_rom(pattern(ROM_IMAGE_SIZE, 9));
  std::vector<uint8_t> one = rom, wide = rom;
  one[0x40123] ^= 0x01;
  for (size_t i = 0x20000; i < 0x30000; ++i) wide[i] = static_cast<uint8_t>(~wide[i]);
  std::vector<uint8_t> whole = bootable_rom(pattern(ROM_IMAGE_SIZE, 4));
  for (size_t i = 0; i < ROM_IMAGE_SIZE; i += 256)
    whole[i + 200] = static_cast<uint8_t>(~rom[i + 200]);

  bool ok = true;
  const std::string backup = dir.path("backup.bin");
  const uint64_t read = count(
      rom, [&](job_context &ctx) { return rom_backup_job(ctx, backup, false); }, &ok);
  if (!ok) {
    std::fprintf(stderr, "rom_flash_cost: rom backup failed\n");
    return 1;
  }
  std::printf("| Run | Register ops | Per 512 KiB read | At 1 µs | At 2 µs | At 3 µs |\n");
  std::printf("|---|---|---|---|---|---|\n");
  auto line = [&](const char *what, uint64_t ops) {
    std::printf("| %s | %llu | %.3f | %.1f s | %.1f s | %.1f s |\n", what,
                static_cast<unsigned long long>(ops),
                static_cast<double>(ops) / static_cast<double>(read), ops * 1e-6, ops * 2e-6,
                ops * 3e-6);
  };
  line("rom backup (one 512 KiB read)", read);
  const struct {
    const char *name;
    const std::vector<uint8_t> &image;
  } images[] = {
      {"one block changed", one}, {"64 KiB changed", wide}, {"every block changed", whole}};
  for (const auto &image : images) {
    const std::string path = dir.path("image.bin");
    if (!write_file(path, image.image)) return 1;
    for (bool full : {true, false}) {
      rom_flash_options options;
      options.no_backup = true;
      options.full = full;
      const uint64_t ops = count(
          rom, [&](job_context &ctx) { return rom_flash_job(ctx, path, options); }, &ok);
      if (!ok) {
        std::fprintf(stderr, "rom_flash_cost: rom flash (%s) failed\n", image.name);
        return 1;
      }
      const std::string what =
          std::string("rom flash, ") + image.name +
          (full ? ", --full (every block, as before)" : ", blocks that differ");
      line(what.c_str(), ops);
    }
  }
  return 0;
}
