// SPDX-License-Identifier: GPL-2.0-or-later
#include "scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// TMPDIR where it is short enough for the Unix sockets tests make in a
// scratch directory (an address holds 107 bytes), else /tmp.
std::string temp_root() {
  const char *tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp == '\0' || std::strlen(tmp) > 48) return "/tmp";
  return tmp;
}

}  // namespace

scratch_dir::scratch_dir() {
  std::string pattern = temp_root() + "/cartlink-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("cannot make a scratch directory: ") +
                             std::strerror(errno));
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
