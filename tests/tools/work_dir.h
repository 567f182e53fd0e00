// SPDX-License-Identifier: GPL-2.0-or-later
// A private directory for one test's files, with what a test checks about
// them: every name in it with its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scratch_dir.h"

class work_dir {
public:
  std::string path(const std::string &name) const { return dir_.path(name); }
  std::string path() const { return dir_.path(); }
  void put(const std::string &name, const std::string &bytes) const;
  void put(const std::string &name, const std::vector<uint8_t> &bytes) const;
  // Each file's name and bytes, hidden files included.
  std::map<std::string, std::string> files() const;

private:
  scratch_dir dir_;
};
