// SPDX-License-Identifier: GPL-2.0-or-later
// dumpram's job: a range of PSX memory to a file.
#include "cartlink.h"
#include "cartridge_check.h"
#include "interrupt.h"
#include "job_result.h"
#include "jobs.h"
#include "memory_dump.h"

int16_t dump_ram(const char *path, uint32_t address, uint32_t size) {
  if (int16_t refused = wake_and_check_mode(psx_side::game)) return refused;
  output_file out;
  if (!out.open(path)) {
    report_file_failure("Cannot open file [%s].\n", path);
    return classic_code::file_not_opened;
  }
  if (cart_connect() != 0) return classic_code::failed;  // out drops what it holds
  return dump_to_file(out, address, size) == dump_outcome::complete ? classic_code::done
                                                                    : classic_code::failed;
}
