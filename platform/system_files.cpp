// SPDX-License-Identifier: GPL-2.0-or-later
#include "system_files.h"

#include "parport_order.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// "lp" followed by digits only.
bool lp_name(const std::string &name, const std::string &prefix) {
  // The <= also refuses a bare prefix: all_of returns true for an empty range, so "lp" alone would
  // pass without it. "lp0" passes, "lp0x" fails on its last character.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string system_path(const std::string &path) {
  const char *root = std::getenv("CARTLINK_SYSTEM_ROOT");
  // An empty variable counts as unset. The two strings are simply joined, so path must bring its
  // own leading slash.
  return root && *root ? std::string(root) + path : path;
}

bool kernel_module_loaded(const std::string &name) {
  std::ifstream modules(system_path("/proc/modules"));
  for (std::string line; std::getline(modules, line);)
    if (line.compare(0, line.find(' '), name) == 0) return true;
  struct stat st {};
  return ::stat(system_path("/sys/module/" + name).c_str(), &st) == 0;
}

bool raw_io_present() {
  struct stat st {};
  return ::stat(system_path("/dev/port").c_str(), &st) == 0;
}

bool raw_io_could_open() { return access(system_path("/dev/port").c_str(), R_OK | W_OK) == 0; }

bool parport_reachable(const char *name, const char *device_file) {
  if (name && parport_is_kernel_port(name)) return true;
  // No file name, or an empty one, counts as raw I/O too. Another device file is accepted here
  // without checking that it exists.
  const bool raw = !device_file || !*device_file || std::string(device_file) == "/dev/port";
  return !raw || raw_io_present();
}

bool is_usb_printer_node(const std::string &path) {
  // This longer prefix goes first because "/dev/usb/lp0" also begins with "/dev/".
  if (path.rfind("/dev/usb/", 0) == 0) return lp_name(path.substr(9), "lp");
  if (path.rfind("/dev/", 0) == 0) return lp_name(path.substr(5), "usblp");
  return false;
}

std::vector<std::string> usb_printer_nodes() {
  std::vector<std::string> nodes;
  std::error_code error;
  for (const char *dir : {"/dev/usb", "/sys/class/usbmisc"}) {
    // With the error_code overload, a missing directory gives an empty loop rather than an
    // exception.
    for (const auto &item : std::filesystem::directory_iterator(system_path(dir), error)) {
      const std::string name = item.path().filename().string();
      if (lp_name(name, "lp")) nodes.push_back("/dev/usb/" + name);
    }
  }
  for (const auto &item : std::filesystem::directory_iterator(system_path("/dev"), error)) {
    const std::string name = item.path().filename().string();
    if (lp_name(name, "usblp")) nodes.push_back("/dev/" + name);
  }
  // unique drops only neighbouring duplicates, so the sort must come first. The order is textual:
  // lp10 comes before lp2.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}
