// SPDX-License-Identifier: GPL-2.0-or-later
// The six classic tools behind "cartlink TOOL ARGS...": installed in
// libexec/cartlink, found from the running program as ../libexec/cartlink,
// which holds installed (PREFIX/bin and PREFIX/libexec) and in the build
// tree (bin/ and libexec/ of the build directory).
#pragma once

#include <string>
#include <vector>

// The folder of the classic tools, from the running program's own path;
// "" when that path cannot be read.
std::string classic_tool_dir();

// Runs the classic tool in place of this process, argv[0] its own name and
// the arguments untouched. Returns only when it cannot: the exit status
// then (127, with the reason on stderr).
int exec_classic_tool(const std::string &name, const std::vector<std::string> &args);
