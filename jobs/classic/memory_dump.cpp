// SPDX-License-Identifier: GPL-2.0-or-later
#include "memory_dump.h"

#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "progress.h"

dump_outcome dump_range(output_file &out, uint32_t address, uint32_t size) {
  uint8_t block[BLOCK_SIZE];
  const block_plan plan(address, size);
  progress_start(size);
  // A size of 0 skips the loop and counts as complete, so dump_to_file still commits.
  while (size > 0) {
    // Only the last block can be short: with 256-byte blocks, a size of 600 is read as 256, 256
    // and 88.
    int16_t length = static_cast<int16_t>(size < BLOCK_SIZE ? size : BLOCK_SIZE);
    int16_t r = transfer_block([&] { return cart_read_memory(block, length, address); });
    if (r < 0) return dump_outcome::link_failed;
    if (r > 0) return dump_outcome::too_many_errors;
    // Reached only when the block's result is 0, so bytes from a failed read never go to the file.
    if (!out.write(block, static_cast<size_t>(length))) {
      progress_clear();
      std::fputs("Write error.\n", stderr);
      return dump_outcome::write_failed;
    }
    size -= static_cast<uint32_t>(length);
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  progress_end();
  return dump_outcome::complete;
}

dump_outcome dump_to_file(output_file &out, uint32_t address, uint32_t size) {
  dump_outcome outcome = dump_range(out, address, size);
  if (outcome == dump_outcome::complete && !out.commit()) {
    std::fputs("Write error.\n", stderr);
    outcome = dump_outcome::write_failed;
  }
  out.discard();
  // Checksum and file errors still get the query, as the cartridge was answering until then.
  if (outcome != dump_outcome::link_failed) cart_query_mode();
  return outcome;
}
