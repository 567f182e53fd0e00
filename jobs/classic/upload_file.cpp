// SPDX-License-Identifier: GPL-2.0-or-later
// upload's job: a file into PSX memory.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartridge_check.h"
#include "input_file.h"
#include "interrupt.h"
#include "job_end.h"
#include "job_result.h"
#include "jobs.h"
#include "progress.h"

// Checks that the PSX side suits a game upload, opens the file, wakes the link and writes the file
// to consecutive addresses block by block. The file is opened before the second wake-up, so a
// wrong path ends the job early. A link failure returns at once, while used-up tries and success
// go through end_job.
int16_t upload_file(const char *path, uint32_t address) {
  if (int16_t refused = wake_and_check_mode(psx_side::game)) return refused;
  input_file file(path);
  if (!file.is_open()) {
    report_file_failure("Cannot open file [%s].\n", path);
    return classic_code::file_not_opened;
  }
  if (cart_connect() != 0) return classic_code::failed;

  uint8_t block[BLOCK_SIZE];
  progress_start(file.regular_size());
  for (;;) {
    long n = file.read(block, sizeof block);
    if (n < 0) return give_up_on_unreadable(file, classic_code::failed);
    // An empty file ends here on the first pass and counts as done.
    if (n == 0) break;
    int16_t length = static_cast<int16_t>(n);
    int16_t r = transfer_block([&] { return cart_write_memory(block, length, address); });
    if (r < 0) return classic_code::failed;
    if (r > 0) return end_job(file, classic_code::failed);
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  progress_end();
  return end_job(file, classic_code::done);
}
