// SPDX-License-Identifier: GPL-2.0-or-later
// upload: writes a file into PSX memory.
#include "jobs.h"
#include "tool_main.h"

namespace {

const tool_texts texts = {
    "%s uploads file via QNL3.\n",
    "Usage: %s [-p <LPT port>] <filename> <address>\n",
    nullptr,
};

}  // namespace

int main(int argc, char **argv) {
  command_line line = start_tool(argc, argv, 2, 2, texts, tool_file::read);
  select_port(line.port);
  return report_result(upload_file(line.args[0], parse_hex(line.args[1])));
}
