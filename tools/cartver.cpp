// SPDX-License-Identifier: GPL-2.0-or-later
// cartver: prints the cartridge's version record.
#include "front_end.h"
#include "jobs.h"
#include "tool_main.h"

int main(int argc, char **argv) {
  start_process();
  select_port(parse_port_only(argc, argv));
  return exit_status(show_version());
}
