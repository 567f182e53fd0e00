// SPDX-License-Identifier: GPL-2.0-or-later
// flashrom's job: an image staged in PSX RAM, padded with 0xFF to 512 KiB,
// then programmed into the cartridge ROM by 'U'.
#include <cstdio>
#include <cstring>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartridge_check.h"
#include "input_file.h"
#include "interrupt.h"
#include "job_end.h"
#include "job_result.h"
#include "jobs.h"
#include "progress.h"

namespace {

constexpr int FLASH_TRIES = 3;
constexpr uint32_t STAGING_END = ROM_STAGING_ADDR + ROM_IMAGE_SIZE;

void say_too_large(const char *path) {
  progress_clear();
  std::fprintf(stderr, "File %s is larger than 512 KiB.\n", path);
}

// One 256-byte block of the staging area, sent up to three times.
// Returns 0, 1 (every send disagreed) or the link failure code.
int16_t stage_block(const uint8_t *block, uint32_t address) {
  int16_t r =
      try_block(FLASH_TRIES, [&] { return cart_write_memory(block, BLOCK_SIZE, address); }).result;
  if (r == 0) progress_add(BLOCK_SIZE);
  return r;
}

}  // namespace

int16_t flash_rom(const char *path) {
  if (int16_t refused = wake_and_check_mode(psx_side::reflash)) return refused;
  input_file file(path);
  if (!file.is_open()) {
    report_file_failure("Cannot open file [%s].\n", path);
    return classic_code::file_not_opened;
  }
  if (auto size = file.regular_size(); size && *size > ROM_IMAGE_SIZE) {
    say_too_large(path);
    return classic_code::image_too_large;
  }
  if (cart_connect() != 0) return classic_code::connect_failed;
  std::fputs("Sending...\n", stderr);
  progress_start(ROM_IMAGE_SIZE);

  uint8_t block[BLOCK_SIZE];
  uint32_t address = ROM_STAGING_ADDR;
  for (;;) {
    long n = file.read(block, sizeof block);
    if (n < 0) return give_up_on_unreadable(file, classic_code::image_unreadable);
    if (n == 0) break;
    if (address >= STAGING_END) {  // a stream that goes on past 512 KiB
      say_too_large(path);
      return end_job(file, classic_code::image_too_large);
    }
    std::memset(block + n, 0xFF, sizeof block - static_cast<size_t>(n));
    int16_t r = stage_block(block, address);
    if (r < 0) return classic_code::link_failed;
    if (r > 0) {
      std::fputs("Too many checksum errors!\n", stderr);
      return end_job(file, classic_code::checksum_errors);
    }
    address += BLOCK_SIZE;
  }
  file.close();

  std::memset(block, 0xFF, sizeof block);
  for (; address < STAGING_END; address += BLOCK_SIZE) {
    int16_t r = stage_block(block, address);
    if (r < 0) return classic_code::padding_link_failed;
    if (r > 0) {
      std::fputs("Too many checksum errors!\n", stderr);
      return end_job(classic_code::checksum_errors);
    }
  }

  progress_end();
  std::fputs("Flashing...\n", stderr);
  int16_t result = run_rom_command(rom_command::flash);
  // After a stop nothing more goes out: the cartridge may still be flashing.
  if (!interrupted()) cart_query_mode();
  return result;
}
