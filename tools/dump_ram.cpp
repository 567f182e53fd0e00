// dumpram's job: a range of PSX memory to a file.
#include <cstdio>

#include "cartlink.h"
#include "cartridge_check.h"
#include "interrupt.h"
#include "jobs.h"
#include "memory_dump.h"

// Checks the PSX side, opens the output, connects and then copies the range, with commit as the
// last step that can fail. On the early returns the destructor of out discards whatever was not
// committed.
int16_t dump_ram(const char *path, uint32_t address, uint32_t size) {
  if (int16_t refused = wake_and_check_mode(psx_side::game)) return refused;
  output_file out;
  if (!out.open(path)) {
    report_file_failure("Cannot open file [%s].\n", path);
    return -4;
  }
  if (cart_connect() != 0) return -1;  // out drops what it holds

  switch (dump_range(out, address, size)) {
  // No further command is sent after a link failure; the other outcomes end with cart_query_mode.
  case dump_outcome::link_failed:
    return -1;
  case dump_outcome::too_many_errors:
  case dump_outcome::write_failed:
    out.discard();
    cart_query_mode();
    return -1;
  case dump_outcome::complete:
    break;
  }
  if (!out.commit()) {
    std::fputs("Write error.\n", stderr);
    cart_query_mode();
    return -1;
  }
  cart_query_mode();
  return 0;
}
