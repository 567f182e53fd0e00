/*
 * Keeps a test's files in a temporary directory that is deleted with the object, and makes the
 * contents to put there: repeatable pseudo-random bytes and small PS-X EXE images. It also gives
 * the path of the program to run.
 */
#include "work_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

work_dir::work_dir() {
  char pattern[] = "/tmp/cartlink-interrupt-XXXXXX";
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

work_dir::~work_dir() {
  if (!dir_.empty()) fs::remove_all(dir_);
}

void work_dir::put(const std::string &name, const std::string &bytes) const {
  std::ofstream out(dir_ / name, std::ios::binary);
  out << bytes;
}

std::map<std::string, std::string> work_dir::files() const {
  std::map<std::string, std::string> result;
  for (const auto &entry : fs::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    result[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return result;
}

std::string pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : bytes) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. Bits 16 to 23 are
    // taken because the lowest bits of such a generator repeat after a few steps.
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

namespace {

void put_le32(std::string &bytes, size_t at, uint32_t value) {
  // Lowest byte first: 0x80010000 is stored as 00 00 01 80.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

std::string ps_x_exe(uint32_t pc, uint32_t text, const std::string &body) {
  std::string header(0x800, '\0');
  header.replace(0, 8, "PS-X EXE");
  put_le32(header, 0x10, pc);
  put_le32(header, 0x18, text);
  // The size field counts the body alone, without the 0x800 bytes of header.
  put_le32(header, 0x1C, static_cast<uint32_t>(body.size()));
  return header + body;
}

std::string tool_path(const std::string &name) {
  if (name == "cartlink") return CARTLINK_PROGRAM;  // in bin/, not beside the classic tools
  return std::string(TOOLS_DIR) + "/" + name;
}
