// SPDX-License-Identifier: GPL-2.0-or-later
#include "load_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exe_header.h"

namespace {

constexpr size_t EXE_BODY_OFFSET = 0x800;
constexpr uint32_t MAIN_RAM_SIZE = 0x200000;
constexpr uint32_t RAM_WINDOWS[] = {0x00000000, 0x80000000, 0xA0000000};
// The reflash tool's place in main RAM, as an offset into it.
constexpr uint32_t TOOL_START = 0x1F0000;
constexpr uint32_t TOOL_END = 0x200000;

// ELF header and program header fields (32-bit, little-endian).
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr size_t ELF_HEADER_SIZE = 52;
constexpr size_t PROGRAM_HEADER_SIZE = 32;

uint16_t half_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool exe_image(const std::vector<uint8_t> &file, load_image &image, std::string &problem) {
  exe_header header = read_exe_header(file.data(), file.size());
  if (!header.ok) {
    problem = "its PS-X EXE header is cut short";
    return false;
  }
  if (file.size() <= EXE_BODY_OFFSET) {
    problem = "the PS-X EXE has no body after its 2048-byte header";
    return false;
  }
  image.bytes.assign(file.begin() + EXE_BODY_OFFSET, file.end());
  image.address = header.text;
  image.entry = header.pc;
  image.kind = "PS-X EXE";
  return true;
}

struct segment {
  uint32_t offset, address, file_size, memory_size;
};

bool elf_image(const std::vector<uint8_t> &file, load_image &image, std::string &problem) {
  if (file.size() < ELF_HEADER_SIZE || file[4] != ELFCLASS32 || file[5] != ELFDATA2LSB) {
    problem = "it is an ELF file, but not a 32-bit little-endian one";
    return false;
  }
  if (half_at(file, 18) != EM_MIPS) {
    problem = "it is an ELF file, but not for MIPS";
    return false;
  }
  if (half_at(file, 16) != ET_EXEC) {
    problem = "it is an ELF file, but not an executable";
    return false;
  }
  const uint32_t table = word_at(file, 28);
  const uint16_t entry_size = half_at(file, 42);
  const uint16_t count = half_at(file, 44);
  if (count > 0 &&
      (entry_size < PROGRAM_HEADER_SIZE ||
       static_cast<uint64_t>(table) + static_cast<uint64_t>(count) * entry_size > file.size())) {
    problem = "its ELF program headers run past the end of the file";
    return false;
  }
  std::vector<segment> loads;
  uint64_t low = UINT64_MAX, high = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = table + static_cast<size_t>(i) * entry_size;
    if (word_at(file, at) != PT_LOAD) continue;
    segment s{word_at(file, at + 4), word_at(file, at + 8), word_at(file, at + 16),
              word_at(file, at + 20)};
    if (s.memory_size == 0) continue;
    if (s.file_size > s.memory_size ||
        static_cast<uint64_t>(s.offset) + s.file_size > file.size()) {
      problem = "an ELF segment's bytes run past the end of the file";
      return false;
    }
    low = std::min<uint64_t>(low, s.address);
    high = std::max<uint64_t>(high, static_cast<uint64_t>(s.address) + s.memory_size);
    loads.push_back(s);
  }
  if (loads.empty()) {
    problem = "the ELF file has nothing to load";
    return false;
  }
  if (high - low > MAIN_RAM_SIZE) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "its segments span 0x%llx bytes, more than the 2 MiB of main RAM",
                  static_cast<unsigned long long>(high - low));
    problem = text;
    return false;
  }
  image.bytes.assign(static_cast<size_t>(high - low), 0);
  for (const segment &s : loads)
    std::memcpy(image.bytes.data() + (s.address - low), file.data() + s.offset, s.file_size);
  image.address = static_cast<uint32_t>(low);
  image.entry = word_at(file, 24);
  image.kind = "ELF";
  return true;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

bool is_psx_exe(const std::vector<uint8_t> &file) {
  return file.size() >= 4 && std::memcmp(file.data(), "PS-X", 4) == 0;
}

bool is_elf(const std::vector<uint8_t> &file) {
  return file.size() >= 4 && std::memcmp(file.data(),
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
}

bool make_load_image(const std::vector<uint8_t> &file, load_image &image, std::string &problem) {
  if (is_psx_exe(file)) return exe_image(file, image, problem);
  if (is_elf(file)) return elf_image(file, image, problem);
  problem = "it is neither a PS-X EXE nor an ELF executable";
  return false;
}

std::string load_range_problem(uint32_t address, uint64_t size, bool overlap_allowed) {
  const uint64_t end = static_cast<uint64_t>(address) + size;  // one past the last byte
  const std::string range = hex(address) + " to " + hex(end - 1);
  for (uint32_t window : RAM_WINDOWS) {
    if (address < window || end > static_cast<uint64_t>(window) + MAIN_RAM_SIZE) continue;
    const uint32_t from = address - window;
    const uint64_t to = end - window;
    if (!overlap_allowed && from < TOOL_END && to > TOOL_START)
      return "the load range " + range + " overlaps the reflash tool at " +
             hex(window + TOOL_START) + " to " + hex(window + TOOL_END - 1) +
             " (--force loads it all the same)";
    return "";
  }
  return "the load range " + range + " is not inside the 2 MiB of main RAM";
}
