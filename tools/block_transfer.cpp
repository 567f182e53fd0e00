/*
 * Repeats a block send for as long as it returns a positive value, up to a limit, and stops at
 * once on 0 or a negative value.
 */
#include "block_transfer.h"

#include <cstdio>

block_tries try_block(int max_tries, const block_try &send) {
  block_tries tries{1, 0};
  while (tries.failed_tries < max_tries) {
    int16_t r = send();
    if (r < 0) {
      tries.result = r;
      return tries;
    }
    if (r == 0) {
      tries.result = 0;
      return tries;
    }
    ++tries.failed_tries;
  }
  return tries;
}

int16_t transfer_block(const block_try &send) {
  block_tries tries = try_block(10, send);
  if (tries.result < 0) return tries.result;
  if (tries.failed_tries > 0) {
    std::printf("%d\n", tries.failed_tries);
    std::fflush(stdout);  // in order with data written to stdout as a file
  }
  // Negative results have returned above, so non-zero here means ten failed tries.
  if (tries.result != 0) std::fputs("Too many checksum errors!\n", stderr);
  return tries.result;
}

int16_t run_rom_command(int16_t (*command)()) { return command(); }
