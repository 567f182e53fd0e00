// SPDX-License-Identifier: GPL-2.0-or-later
// What cartlink serve keeps before a flash: its copies of the ROM, the
// newest few, however many are made within one second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flash_record.h"
#include "scratch_dir.h"

namespace {

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeptRoms : public ::testing::Test {
protected:
  void SetUp() override {
    const char *old = std::getenv("XDG_STATE_HOME");
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved)
      setenv("XDG_STATE_HOME", saved->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  scratch_dir dir;
  std::optional<std::string> saved;
};

// Twelve copies in a row (the same second gives them -2, -3, ... -12):
// the last 8 stay, each with its own bytes, and the older ones go.
TEST_F(KeptRoms, TheNewestEightStay) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    std::string problem;
    const std::vector<uint8_t> rom(16, static_cast<uint8_t>(i));
    paths.push_back(keep_rom_copy(rom, problem));
    ASSERT_FALSE(paths.back().empty()) << problem;
  }
  std::set<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path("cartlink")))
    left.insert(entry.path().string());
  EXPECT_EQ(left.size(), KEPT_ROM_COPIES);
  for (size_t i = 0; i < paths.size(); ++i) {
    const bool newest = i + KEPT_ROM_COPIES >= paths.size();
    EXPECT_EQ(left.count(paths[i]), newest ? 1u : 0u) << paths[i];
    if (newest) {
      EXPECT_EQ(read_text(paths[i]), std::string(16, static_cast<char>(i)));
    }
  }
}

}  // namespace
