// SPDX-License-Identifier: GPL-2.0-or-later
#include "block_transfer.h"

#include <cstdint>
#include <cstdio>

#include "cartlink.h"
#include "interrupt.h"
#include "progress.h"

block_tries try_block(int max_tries, const block_try &send) {
  block_tries tries{1, 0};
  while (tries.failed_tries < max_tries) {
    // Once a stop is asked for, no new command goes out: the job fails as
    // on a link failure.
    int16_t r = interrupted() ? -1 : send();
    if (r == 0) {
      tries.result = 0;
      return tries;
    }
    if (r < 0) {
      tries.result = r;
      break;
    }
    ++tries.failed_tries;
  }
  progress_clear();  // whatever the job says about the block comes on a clean line
  return tries;
}

block_plan::block_plan(uint32_t address, uint64_t size) {
  if (size <= UINT32_MAX) cart_plan_reads(address, static_cast<uint32_t>(size), BLOCK_SIZE);
}

block_plan::block_plan(const uint8_t *data, uint64_t size, uint32_t address) {
  if (size <= UINT32_MAX) cart_plan_writes(data, static_cast<uint32_t>(size), address, BLOCK_SIZE);
}

block_plan::~block_plan() { cart_plan_end(); }

int16_t transfer_block(const block_try &send) {
  block_tries tries = try_block(10, send);
  if (tries.result < 0) return tries.result;
  if (tries.failed_tries > 0) {
    progress_clear();
    std::printf("%d\n", tries.failed_tries);
    std::fflush(stdout);  // in order with data written to stdout as a file
  }
  if (tries.result != 0) std::fputs("Too many checksum errors!\n", stderr);
  return tries.result;
}

int16_t run_rom_command(rom_command which, bool *refused) {
  if (interrupted()) return -1;  // no new command once a stop is asked for
  // Only 'U' changes the cartridge: cut short, it may still be programming.
  bool flashing = which == rom_command::flash;
  if (flashing && !rom_programming_begins()) return -1;
  wait_progress_start(flashing ? "Flashing" : "Copying the ROM");
  bool was_refused = false;
  int16_t result =
      flashing ? cart_flash_from_buffer_ex(&was_refused) : cart_rom_to_buffer_ex(&was_refused);
  if (refused) *refused = was_refused;
  wait_progress_end();
  if (flashing && result < 0 && interrupted()) note_rom_programming_cut_short();
  return result;
}
