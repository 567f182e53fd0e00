// SPDX-License-Identifier: GPL-2.0-or-later
// dumpram: saves a range of PSX memory to a file.
#include <cstdio>

#include "jobs.h"
#include "tool_main.h"

namespace {

const char *const further[] = {
    "Ex. To download scratch, using LPT2, then type\n\t%s -p2 scratch.bin 1f800000 400\n\n",
    "Ex. To download whole RAM, using LPT1, then type\n\t%s all.bin 80010000 1f0000\n\n",
    "With 3.2 ROM, you can download anywhere you want!\n"
    "\t%s 80000000.bin a0000000 10000\n\t%s 1f000000.bin 9f000000 60000\n",
    nullptr,
};
const tool_texts texts = {
    "%s downloads PSX RAM via QNL3.\n",
    "Usage: %s [-p <LPT port>] <filename> <address> <size>\n\n",
    further,
};

}  // namespace

int main(int argc, char **argv) {
  command_line line = start_tool(argc, argv, 3, 3, texts, tool_file::written);
  const char *path = line.args[0];
  uint32_t address = parse_hex(line.args[1]);
  uint32_t size = parse_hex(line.args[2]);
  std::printf("%08lx to %08lx > [%s], Using LPT%d.\n", static_cast<unsigned long>(address),
              static_cast<unsigned long>(address + size - 1), path, line.port);
  std::fflush(stdout);  // ahead of the data when the file is stdout itself
  select_port(line.port);
  return report_result(dump_ram(path, address, size));
}
