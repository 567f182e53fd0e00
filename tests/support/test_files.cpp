// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_files.h"

#include <fstream>
#include <iterator>
#include <sstream>

// Reads and writes whole files in binary mode; the byte and line readers build on read_text, so a
// file that cannot be opened is empty in each form.
std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  const std::string text = read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> read_lines(const std::string &path) {
  std::istringstream in(read_text(path));
  std::vector<std::string> lines;
  // getline drops the newline: "a\n" and "a" both give one line, "a\n\n" gives "a" and an empty
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}
