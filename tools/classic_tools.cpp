// SPDX-License-Identifier: GPL-2.0-or-later
#include "classic_tools.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// The folder is derived from the executable's own link in /proc, so neither PATH nor the current
// directory matters: /opt/bin/cartlink gives /opt/bin/../libexec/cartlink. exec_classic_tool joins
// the tool's name to that folder and hands the process over with execv.
std::string classic_tool_dir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash) + "/../libexec/cartlink";
}

int exec_classic_tool(const std::string &name, const std::vector<std::string> &args) {
  const std::string dir = classic_tool_dir();
  if (dir.empty()) {
    std::fprintf(stderr, "cartlink: cannot find %s: the path of this program is unknown\n",
                 name.c_str());
    return 127;
  }
  const std::string program = dir + "/" + name;
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(name.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // execv drops unwritten stdio buffers along with the old process image, so the output streams
  // are flushed first.
  std::fflush(nullptr);
  execv(program.c_str(), argv.data());
  std::fprintf(stderr, "cartlink: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 127;
}
