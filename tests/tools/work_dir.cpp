// SPDX-License-Identifier: GPL-2.0-or-later
#include "work_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

// Writes a test's bytes into its directory and reads the whole directory back as a map from name
// to bytes, in binary mode both ways so that the contents compare byte for byte.
void work_dir::put(const std::string &name, const std::string &bytes) const {
  std::ofstream out(path(name), std::ios::binary);
  out << bytes;
}

void work_dir::put(const std::string &name, const std::vector<uint8_t> &bytes) const {
  put(name, std::string(bytes.begin(), bytes.end()));
}

std::map<std::string, std::string> work_dir::files() const {
  std::map<std::string, std::string> result;
  // The iterator's order is unspecified; the map sorts by name.
  for (const auto &entry : fs::directory_iterator(path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    result[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return result;
}
