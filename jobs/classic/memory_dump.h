// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a range of PSX memory into an output file, block by block: the
// part that dumpram and dumprom share.
#pragma once

#include <cstdint>

#include "output_file.h"

enum class dump_outcome {
  complete,         // every block arrived and was written
  link_failed,      // a read failed on the link
  too_many_errors,  // one block disagreed on every try (message written)
  write_failed,     // the file took fewer bytes than the block (message written)
};

dump_outcome dump_range(output_file &out, uint32_t address, uint32_t size);

// dump_range, then the end of the job: the file committed when every block
// arrived ("Write error.\n" and write_failed when that fails), dropped
// otherwise; then the closing mode query, unless the link failed.
dump_outcome dump_to_file(output_file &out, uint32_t address, uint32_t size);
