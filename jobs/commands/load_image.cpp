// SPDX-License-Identifier: GPL-2.0-or-later
#include "load_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exe_header.h"

namespace {

constexpr uint64_t EXE_BODY_OFFSET = 0x800;
constexpr uint32_t MAIN_RAM_SIZE = 0x200000;
constexpr uint32_t RAM_WINDOWS[] = {0x00000000, 0x80000000, 0xA0000000};
// The reflash tool's place in main RAM, as an offset into it.
constexpr uint32_t TOOL_START = 0x1F0000;
constexpr uint32_t TOOL_END = 0x200000;
// Where the MIPS toolchain's default linker script starts its first
// segment, which holds the ELF headers and the notes.
constexpr uint32_t DEFAULT_SCRIPT_START = 0x00400000;

// ELF header and program header fields (32-bit, little-endian).
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint64_t ELF_HEADER_SIZE = 52;
constexpr uint64_t PROGRAM_HEADER_SIZE = 32;

uint16_t half_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

std::string short_hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "0x80010000 to 0x8001ffff" for size bytes from address (size > 0).
std::string span(uint32_t address, uint64_t size) {
  return hex(address) + " to " + hex(static_cast<uint64_t>(address) + size - 1);
}

// A part of the program as the file describes it.
struct part {
  int segment = -1;  // the ELF program header's index; -1: a PS-X EXE's text
  uint32_t load = 0, run = 0;
  uint64_t offset = 0;  // of its bytes in the file
  uint32_t file_size = 0, memory_size = 0;
};

// A range to send, with the words that name it in a refusal.
struct planned {
  std::string name;  // "segment 3's load range", "the load range", "segment 4's BSS"
  uint32_t address = 0;
  uint32_t size = 0;
  int64_t offset = -1;  // of its bytes in the file; -1: zeros
};

// The parts of a program and its BSS ranges (at their load addresses).
struct program {
  const char *kind = "";
  uint32_t entry = 0;
  std::vector<part> parts;
  std::vector<planned> bss;
};

struct read_failure {
  load_problem problem;
  std::string reason;
};

std::string too_large(uint64_t end) {
  return "it needs the first " + std::to_string(end) +
         " bytes of the file, more than a program can be (2 MiB of RAM and its headers, " +
         std::to_string(LARGEST_PROGRAM_FILE) + " bytes)";
}

// The RAM window that holds the first byte of address, or nullptr.
const uint32_t *window_of(uint32_t address) {
  for (const uint32_t &window : RAM_WINDOWS)
    if (address >= window && address - window < MAIN_RAM_SIZE) return &window;
  return nullptr;
}

std::string range_problem(const std::string &name, uint32_t address, uint64_t size,
                          bool overlap_allowed, bool with_size) {
  const uint64_t end = static_cast<uint64_t>(address) + size;  // one past the last byte
  const std::string range =
      name + " " + span(address, size) + (with_size ? " (" + std::to_string(size) + " bytes)" : "");
  const uint32_t *window = window_of(address);
  if (window == nullptr || end > static_cast<uint64_t>(*window) + MAIN_RAM_SIZE)
    return range + " is not inside the 2 MiB of main RAM";
  const uint32_t from = address - *window;
  const uint64_t to = end - *window;
  if (!overlap_allowed && from < TOOL_END && to > TOOL_START)
    return range + " overlaps the reflash tool at " +
           span(*window + TOOL_START, TOOL_END - TOOL_START) + " (--force loads it all the same)";
  return "";
}

bool exe_program(program_file &file, program &p, std::string &reason) {
  reach_result r = file.reach(EXE_BODY_OFFSET);
  if (r == reach_result::read_error) return false;
  const std::vector<uint8_t> &b = file.bytes();
  if (r != reach_result::reached) {
    reason = "its PS-X EXE header is cut short: the file holds " + std::to_string(b.size()) +
             " of its 2048 bytes";
    return false;
  }
  const exe_header header = read_exe_header(b.data(), b.size());
  if (header.text_size == 0) {
    reason = "the PS-X EXE is empty: its header's text size (t_size, at 0x1c) is 0";
    return false;
  }
  const uint64_t end = EXE_BODY_OFFSET + header.text_size;
  r = file.reach(end);
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason =
        "its header's text size (t_size) is " + short_hex(header.text_size) + ": " + too_large(end);
    return false;
  }
  if (r == reach_result::file_ends) {
    const uint64_t size = file.size().value_or(file.bytes().size());
    reason = "the PS-X EXE is cut short: its header's text size (t_size) is " +
             short_hex(header.text_size) + " bytes, the file holds " +
             std::to_string(size - EXE_BODY_OFFSET) + " after the header";
    return false;
  }
  p.kind = "PS-X EXE";
  p.entry = header.pc;
  p.parts.push_back(
      {-1, header.text, header.text, EXE_BODY_OFFSET, header.text_size, header.text_size});
  if (header.fill_size > 0)
    p.bss.push_back({"the memfill range", header.fill_address, header.fill_size, -1});
  return true;
}

std::string segment_name(int index) { return "segment " + std::to_string(index); }

bool elf_program(program_file &file, program &p, std::string &reason) {
  reach_result r = file.reach(ELF_HEADER_SIZE);
  if (r == reach_result::read_error) return false;
  if (r != reach_result::reached) {
    reason = "its ELF header is cut short: the file holds " + std::to_string(file.bytes().size()) +
             " of its 52 bytes";
    return false;
  }
  {
    const std::vector<uint8_t> &b = file.bytes();
    if (b[4] != ELFCLASS32 || b[5] != ELFDATA2LSB) {
      reason = "it is an ELF file, but not a 32-bit little-endian one";
      return false;
    }
    if (half_at(b, 18) != EM_MIPS) {
      reason = "it is an ELF file, but not for MIPS";
      return false;
    }
    if (half_at(b, 16) != ET_EXEC) {
      reason = "it is an ELF file, but not an executable";
      return false;
    }
  }
  const uint32_t table = word_at(file.bytes(), 28);
  const uint16_t entry_size = half_at(file.bytes(), 42);
  const uint16_t count = half_at(file.bytes(), 44);
  p.kind = "ELF";
  p.entry = word_at(file.bytes(), 24);
  if (count > 0 && entry_size != PROGRAM_HEADER_SIZE) {
    reason = "its ELF program headers are " + std::to_string(entry_size) +
             " bytes each, not the 32 of a 32-bit ELF file";
    return false;
  }
  const uint64_t table_end = table + static_cast<uint64_t>(count) * PROGRAM_HEADER_SIZE;
  r = count > 0 ? file.reach(table_end) : reach_result::reached;
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason = "its program headers end at byte " + std::to_string(table_end) + ": " +
             too_large(table_end);
    return false;
  }
  if (r == reach_result::file_ends) {
    reason = "its ELF program headers run past the end of the file";
    return false;
  }
  uint64_t needed = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> &b = file.bytes();
    const size_t at = table + static_cast<size_t>(i) * PROGRAM_HEADER_SIZE;
    if (word_at(b, at) != PT_LOAD) continue;
    part s;
    s.segment = i;
    s.offset = word_at(b, at + 4);
    s.run = word_at(b, at + 8);
    s.load = word_at(b, at + 12);
    s.file_size = word_at(b, at + 16);
    s.memory_size = word_at(b, at + 20);
    if (s.file_size > s.memory_size) {
      reason = segment_name(i) + " has more bytes in the file (p_filesz " + short_hex(s.file_size) +
               ") than in memory (p_memsz " + short_hex(s.memory_size) + ")";
      return false;
    }
    if (s.memory_size == 0) continue;
    if (s.file_size > 0) needed = std::max(needed, s.offset + s.file_size);
    if (s.memory_size > s.file_size)
      p.bss.push_back(
          {segment_name(i) + "'s BSS", s.load + s.file_size, s.memory_size - s.file_size, -1});
    p.parts.push_back(s);
  }
  if (p.parts.empty()) {
    reason = "the ELF file has nothing to load";
    return false;
  }
  r = file.reach(needed);
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason = "its segments' bytes end at byte " + std::to_string(needed) + ": " + too_large(needed);
    return false;
  }
  if (r == reach_result::file_ends) {
    const uint64_t size = file.size().value_or(file.bytes().size());
    for (const part &s : p.parts)
      if (s.offset + s.file_size > size) {
        reason = segment_name(s.segment) + "'s bytes (" + std::to_string(s.file_size) +
                 " at offset " + short_hex(s.offset) + ") run past the end of the file (" +
                 std::to_string(size) + " bytes)";
        return false;
      }
  }
  return true;
}

// Why a part's file bytes cannot be sent where it says, or "".
std::string sent_range_problem(const part &s, bool force) {
  if (s.segment < 0) return range_problem("the load range", s.load, s.file_size, force, false);
  std::string problem =
      range_problem(segment_name(s.segment) + "'s load range", s.load, s.file_size, force, true);
  if (!problem.empty() && (s.load & 0xFFFF0000u) == DEFAULT_SCRIPT_START && !window_of(s.load))
    problem +=
        ": it holds the ELF headers and notes that the toolchain's default linker script "
        "places at 0x00400000; link with -Wl,-Ttext-segment=ADDRESS in place of -Ttext, or "
        "with a linker script that places every section in PSX RAM";
  return problem;
}

// Where in main RAM a range lands, as offsets into it; the range is inside
// one window.
struct ram_span {
  uint32_t from, to;  // to: one past the last byte
};

ram_span in_ram(uint32_t address, uint32_t size) {
  const uint32_t *window = window_of(address);
  return {address - *window, address - *window + size};
}

bool plan(const program &p, const load_options &options, std::vector<planned> &sent,
          load_image &image, std::string &reason) {
  for (const part &s : p.parts) {
    if (s.file_size == 0) continue;
    if (std::string problem = sent_range_problem(s, options.force); !problem.empty()) {
      reason = problem;
      return false;
    }
    sent.push_back({s.segment < 0 ? "the load range" : segment_name(s.segment) + "'s load range",
                    s.load, s.file_size, static_cast<int64_t>(s.offset)});
  }
  for (const planned &z : p.bss) {
    if (!options.zero_bss) {
      image.bss_left += z.size;
      continue;
    }
    const uint32_t *window = window_of(z.address);
    if (window == nullptr) {
      reason = z.name + " " + span(z.address, z.size) + " (" + std::to_string(z.size) +
               " bytes) is not inside the 2 MiB of main RAM";
      return false;
    }
    // Zeros stop below the reflash tool; the program clears the rest.
    const uint64_t stop = static_cast<uint64_t>(*window) + TOOL_START;
    const uint64_t end = static_cast<uint64_t>(z.address) + z.size;
    const uint32_t zeros =
        static_cast<uint32_t>(z.address >= stop ? 0 : std::min<uint64_t>(end, stop) - z.address);
    if (zeros > 0) sent.push_back({z.name, z.address, zeros, -1});
    if (zeros < z.size) {
      const uint32_t left = z.size - zeros;
      image.bss_left += left;
      image.notes.push_back("Left to the program: " + z.name + " " + span(z.address + zeros, left) +
                            " (" + std::to_string(left) +
                            " bytes), which would overwrite the reflash tool.");
    }
  }
  for (size_t i = 0; i < sent.size(); ++i)
    for (size_t j = i + 1; j < sent.size(); ++j) {
      const ram_span a = in_ram(sent[i].address, sent[i].size);
      const ram_span b = in_ram(sent[j].address, sent[j].size);
      if (a.from < b.to && b.from < a.to) {
        reason = sent[i].name + " " + span(sent[i].address, sent[i].size) + " and " + sent[j].name +
                 " " + span(sent[j].address, sent[j].size) + " land on the same RAM";
        return false;
      }
    }
  return true;
}

std::string entry_problem(const program &p) {
  std::string ranges;
  for (const part &s : p.parts) {
    if (static_cast<uint64_t>(p.entry) - s.run < s.memory_size) return "";
    ranges += (ranges.empty() ? "" : ", ") +
              (s.segment < 0 ? std::string("the text") : segment_name(s.segment)) + " runs at " +
              span(s.run, s.memory_size);
  }
  return "the entry point " + hex(p.entry) + " is outside the program (" + ranges +
         "; --force starts it all the same)";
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

load_problem make_load_image(program_file &file, const load_options &options, load_image &image,
                             std::string &reason) {
  if (file.reach(4) == reach_result::read_error) return load_problem::read_error;
  program p;
  const bool exe = is_psx_exe(file.bytes());
  if (!exe && !is_elf(file.bytes())) {
    reason = "it is neither a PS-X EXE nor an ELF executable";
    return load_problem::bad_file;
  }
  if (!(exe ? exe_program(file, p, reason) : elf_program(file, p, reason)))
    return reason.empty() ? load_problem::read_error : load_problem::bad_file;

  std::vector<planned> sent;
  if (!plan(p, options, sent, image, reason)) return load_problem::bad_file;
  if (!options.force) {
    reason = entry_problem(p);
    if (!reason.empty()) return load_problem::bad_file;
  }
  if (exe) {
    const uint64_t end = EXE_BODY_OFFSET + p.parts[0].file_size;
    if (file.goes_past(end)) {
      image.trailing_bytes = file.size() ? static_cast<int64_t>(*file.size() - end) : -1;
      image.notes.push_back(
          "Not sent: " +
          (file.size() ? "the " + std::to_string(image.trailing_bytes) + " bytes" : "the bytes") +
          " after the " + short_hex(p.parts[0].file_size) +
          " bytes of text its header gives (t_size).");
    }
  }
  image.kind = p.kind;
  image.entry = p.entry;
  for (const planned &r : sent)
    image.ranges.push_back(
        {r.address, r.size, r.offset < 0 ? nullptr : file.bytes().data() + r.offset});
  return load_problem::none;
}

std::string load_range_problem(uint32_t address, uint64_t size, bool overlap_allowed) {
  return range_problem("the load range", address, size, overlap_allowed, false);
}
