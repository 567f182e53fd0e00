// A private directory for one test's files, with what a test checks about
// them: every name in it with its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class work_dir {
public:
  work_dir();
  ~work_dir();
  work_dir(const work_dir &) = delete;
  work_dir &operator=(const work_dir &) = delete;

  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  std::string path() const { return dir_.string(); }
  void put(const std::string &name, const std::string &bytes) const;
  // Each file's name and bytes, hidden files included.
  std::map<std::string, std::string> files() const;

private:
  std::filesystem::path dir_;
};

// Bytes that differ from block to block, so a shifted copy shows.
std::string pattern(size_t size, uint8_t seed);

// A PS-X EXE: "PS-X" header with pc and text at 0x10 and 0x18, then body.
std::string ps_x_exe(uint32_t pc, uint32_t text, const std::string &body);

std::string tool_path(const std::string &name);
