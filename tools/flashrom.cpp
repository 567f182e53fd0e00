// SPDX-License-Identifier: GPL-2.0-or-later
// flashrom: programs the cartridge ROM from an image file.
#include "jobs.h"
#include "tool_main.h"

namespace {

const char *const further[] = {
    "You have to run QL3 reflash tool on the PSX side.\n",
    nullptr,
};
const tool_texts texts = {
    "%s flashes QNL3 ROM.\n",
    "Usage: %s [-p <LPT port>] <filename>\n\n",
    further,
};

}  // namespace

int main(int argc, char **argv) {
  command_line line = start_tool(argc, argv, 1, 1, texts, tool_file::read);
  select_port(line.port);
  return report_result_with_code(flash_rom(line.args[0]));
}
