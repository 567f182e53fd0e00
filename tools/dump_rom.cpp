// dumprom's job: the cartridge ROM, copied to PSX RAM by 'B', to a file.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartridge_check.h"
#include "interrupt.h"
#include "jobs.h"
#include "memory_dump.h"

int16_t dump_rom(const char *path) {
  if (int16_t refused = wake_and_check_mode(psx_side::reflash)) return refused;
  output_file out;
  if (!out.open(path)) {
    report_file_failure("Cannot open file [%s].\n", path);
    return -4;
  }
  if (cart_connect() != 0) return -5;
  // Any final reply of 'B' counts as done; a refusal of the command byte
  // leaves the staging area without the ROM, so it is a failure.
  bool refused = false;
  int16_t copied = run_rom_command(rom_command::copy_to_ram, &refused);
  if (copied < 0) return -6;
  if (refused) {
    std::fprintf(stderr, "ROM copy refused (%d).\n", copied);
    return -6;
  }
  std::fputs("Reading...\n", stderr);

  switch (dump_range(out, ROM_STAGING_ADDR, ROM_IMAGE_SIZE)) {
  case dump_outcome::link_failed:
    return -7;
  case dump_outcome::too_many_errors:
    out.discard();
    cart_query_mode();
    return -8;
  case dump_outcome::write_failed:
    out.discard();
    cart_query_mode();
    return -9;
  case dump_outcome::complete:
    break;
  }
  if (!out.commit()) {
    std::fputs("Write error.\n", stderr);
    cart_query_mode();
    return -9;
  }
  cart_query_mode();
  return 0;
}
