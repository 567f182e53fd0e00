// SPDX-License-Identifier: GPL-2.0-or-later
// runexe: loads a PS-X EXE into PSX RAM and starts it.
#include "jobs.h"
#include "tool_main.h"

namespace {

const char *const further[] = {
    "You have to run QNL3 reflash tool on the PSX side.\n",
    "Do not override reflash tool that is placed at 801f0000.\n",
    nullptr,
};
const tool_texts texts = {
    "%s executes PS-X EXE.\n",
    "Usage: %s [-p <LPT port>] <filename>\n",
    further,
};

}  // namespace

int main(int argc, char **argv) {
  command_line line = start_tool(argc, argv, 1, 1, texts, tool_file::read);
  select_port(line.port);
  return exit_status(run_exe(line.args[0]));
}
