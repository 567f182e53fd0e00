// SPDX-License-Identifier: GPL-2.0-or-later
// dumprom's job: the cartridge ROM, copied to PSX RAM by 'B', to a file.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartridge_check.h"
#include "interrupt.h"
#include "job_result.h"
#include "jobs.h"
#include "memory_dump.h"

int16_t dump_rom(const char *path) {
  if (int16_t refused = wake_and_check_mode(psx_side::reflash)) return refused;
  output_file out;
  if (!out.open(path)) {
    report_file_failure("Cannot open file [%s].\n", path);
    return classic_code::file_not_opened;
  }
  if (cart_connect() != 0) return classic_code::connect_failed;
  // Any final reply of 'B' counts as done; a refusal of the command byte
  // leaves the staging area without the ROM, so it is a failure.
  bool refused = false;
  int16_t copied = run_rom_command(rom_command::copy_to_ram, &refused);
  if (copied < 0) return classic_code::rom_copy_failed;
  if (refused) {
    std::fprintf(stderr, "ROM copy refused (%d).\n", copied);
    return classic_code::rom_copy_failed;
  }
  std::fputs("Reading...\n", stderr);

  switch (dump_to_file(out, ROM_STAGING_ADDR, ROM_IMAGE_SIZE)) {
    case dump_outcome::complete:
      return classic_code::done;
    case dump_outcome::link_failed:
      return classic_code::link_failed;
    case dump_outcome::too_many_errors:
      return classic_code::checksum_errors;
    case dump_outcome::write_failed:
      break;
  }
  return classic_code::write_failed;
}
