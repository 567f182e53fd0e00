// SPDX-License-Identifier: GPL-2.0-or-later
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "atomic_file.h"

namespace {

// Symbolic links followed at most, as the system does before ELOOP.
constexpr int MAX_LINKS = 40;

// The absolute place a path that does not exist would be created at; empty
// when its folder does not resolve.
std::string place_of_new_file(const std::string &path) {
  const std::string at = where_new_file_goes(path);
  if (at.empty()) return "";
  char folder[PATH_MAX];
  if (realpath(directory_of(at).c_str(), folder) == nullptr) return "";
  const std::string f = folder;
  return (f == "/" ? f : f + "/") + base_of(at);
}

}  // namespace

std::string where_new_file_goes(const std::string &path) {
  std::string at = path;
  for (int links = 0; links < MAX_LINKS; ++links) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buffer[PATH_MAX];
    ssize_t n = readlink(at.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return at;
    std::string link(buffer, static_cast<size_t>(n));
    at = link[0] == '/' || at.find('/') == std::string::npos ? link : directory_of(at) + "/" + link;
  }
  return std::string();
}

bool same_file(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists || b_exists) return false;
  const std::string place = place_of_new_file(a);
  return !place.empty() && place == place_of_new_file(b);
}
