// SPDX-License-Identifier: GPL-2.0-or-later
#include "load_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "program_parts.h"
#include "psx_memory.h"

namespace {

// Turns a program file into a checked list of ranges to send. make_load_image tells the format by
// its first bytes and has the matching reader fill a program_layout; plan then turns its parts and
// BSS into ranges, and entry_problem checks the start address. The caller's load_image gets its
// kind, entry and ranges only once all checks have passed, though notes and bss_left may be filled
// before a failure. Addresses are compared as offsets into main RAM, since the same RAM shows up
// in three windows.
constexpr uint32_t MAIN_RAM_SIZE = 0x200000;
constexpr uint32_t RAM_WINDOWS[] = {0x00000000, 0x80000000, 0xA0000000};
// The reflash tool's place in main RAM, as an offset into it.
constexpr uint32_t TOOL_START = 0x1F0000;
constexpr uint32_t TOOL_END = 0x200000;
// Where the MIPS toolchain's default linker script starts its first
// segment, which holds the ELF headers and the notes.
constexpr uint32_t DEFAULT_SCRIPT_START = 0x00400000;

// Takes 64 bits because the end of a bad range can lie past 0xFFFFFFFF and must still be shown in
// full.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// "0x80010000 to 0x8001ffff" for size bytes from address (size > 0).
std::string span(uint32_t address, uint64_t size) {
  return hex(address) + " to " + hex(static_cast<uint64_t>(address) + size - 1);
}

// The RAM window that holds the first byte of address, or nullptr.
const uint32_t *window_of(uint32_t address) {
  for (const uint32_t &window : RAM_WINDOWS)
    if (address >= window && address - window < MAIN_RAM_SIZE) return &window;
  return nullptr;
}

// The range must lie in one window of main RAM; unless overlap_allowed,
// clear of the kernel's RAM and, unless tool_allowed too, of the reflash tool.
std::string range_problem(const std::string &name, uint32_t address, uint64_t size,
                          bool overlap_allowed, bool with_size, bool tool_allowed = false) {
  const uint64_t end = static_cast<uint64_t>(address) + size;  // one past the last byte
  const std::string range =
      name + " " + span(address, size) + (with_size ? " (" + std::to_string(size) + " bytes)" : "");
  const uint32_t *window = window_of(address);
  if (window == nullptr || end > static_cast<uint64_t>(*window) + MAIN_RAM_SIZE)
    return range + " is not inside the 2 MiB of main RAM";
  const uint32_t from = address - *window;
  const uint64_t to = end - *window;
  if (overlap_allowed) return "";
  if (const std::string kernel = kernel_ram_reached(address, size); !kernel.empty())
    return range + " overlaps " + kernel + " (--force loads it all the same)";
  if (!tool_allowed && from < TOOL_END && to > TOOL_START)
    return range + " overlaps the reflash tool at " +
           span(*window + TOOL_START, TOOL_END - TOOL_START) + " (--force loads it all the same)";
  return "";
}

// "the ELF headers, .MIPS.abiflags and .reginfo": what an ELF segment holds.
std::string segment_contents(program_file &file, const program_part &s) {
  std::vector<std::string> parts = elf_sections_in(file, s);
  if (s.offset == 0) parts.insert(parts.begin(), "the ELF headers");
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 < parts.size() ? ", " : " and ") + parts[i];
  return text;
}

// Why a part's file bytes cannot be sent where it says, or "".
std::string sent_range_problem(program_file &file, const program_part &s, bool force) {
  if (s.segment < 0) return range_problem("the load range", s.load, s.file_size, force, false);
  std::string problem =
      range_problem(segment_name(s.segment) + "'s load range", s.load, s.file_size, force, true);
  if (problem.empty() || (s.load & 0xFFFF0000u) != DEFAULT_SCRIPT_START || window_of(s.load))
    return problem;
  const std::string contents = segment_contents(file, s);
  problem += contents.empty() ? ": the toolchain's default linker script places its first segment"
                                " at 0x00400000"
                              : ": it holds " + contents +
                                    ", which the toolchain's default linker script places at "
                                    "0x00400000";
  return problem +
         "; link with -Wl,-Ttext-segment=ADDRESS in place of -Ttext, or with a linker script that "
         "places every section in PSX RAM";
}

// Where in main RAM a range lands, as offsets into it; the range is inside
// one window.
struct ram_span {
  uint32_t from, to;  // to: one past the last byte
};

// The window is used without a null check, so only ranges already found to start in RAM may come
// here.
ram_span in_ram(uint32_t address, uint32_t size) {
  const uint32_t *window = window_of(address);
  return {address - *window, address - *window + size};
}

bool plan(program_file &file, const program_layout &p, const load_options &options,
          std::vector<planned_range> &sent, load_image &image, std::string &reason) {
  for (const program_part &s : p.parts) {
    if (s.file_size == 0) continue;
    if (std::string problem = sent_range_problem(file, s, options.force); !problem.empty()) {
      reason = problem;
      return false;
    }
    sent.push_back({s.segment < 0 ? "the load range" : segment_name(s.segment) + "'s load range",
                    s.load, s.file_size, static_cast<int64_t>(s.offset)});
  }
  for (const planned_range &z : p.bss) {
    // The program clears its BSS where it starts, sent or not: it must be
    // RAM, and not the kernel's; over the reflash tool it may go.
    if (std::string problem = range_problem(z.name, z.address, z.size, options.force, true, true);
        !problem.empty()) {
      reason = problem;
      return false;
    }
    if (!options.zero_bss) {
      image.bss_left += z.size;
      continue;
    }
    const uint32_t *window = window_of(z.address);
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

// The entry point must be an instruction the file gives: a multiple of 4
// in a part's bytes, not in its BSS (which holds no code when the PSX
// jumps there).
std::string entry_problem(const program_layout &p) {
  const std::string entry = "the entry point " + hex(p.entry);
  if (p.entry % 4 != 0)
    return entry +
           " is not a multiple of 4: the R3000 takes an address error there (--force "
           "starts it all the same)";
  // Overlays share run addresses: any part's bytes will do.
  for (const program_part &s : p.parts)
    if (static_cast<uint64_t>(p.entry) - s.run < s.file_size) return "";
  std::string ranges;
  for (const program_part &s : p.parts) {
    const std::string name = s.segment < 0 ? std::string("the text") : segment_name(s.segment);
    if (static_cast<uint64_t>(p.entry) - s.run < s.memory_size)
      return entry + " lies in " + name + "'s BSS " +
             span(s.run + s.file_size, s.memory_size - s.file_size) +
             ", which the file gives no bytes (--force starts it all the same)";
    if (s.file_size > 0)
      ranges += (ranges.empty() ? "" : ", ") + name + " runs at " + span(s.run, s.file_size);
  }
  return entry + " is outside the program (" +
         (ranges.empty() ? std::string("which has no bytes in the file") : ranges) +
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
  program_layout p;
  const bool exe = is_psx_exe(file.bytes());
  if (!exe && !is_elf(file.bytes())) {
    reason =
        "it is neither a PS-X EXE nor an ELF executable (raw bytes go to memory with cartlink put "
        "FILE ADDRESS)";
    return load_problem::bad_file;
  }
  if (!(exe ? read_exe_program(file, p, reason) : read_elf_program(file, p, reason)))
    return reason.empty() ? load_problem::read_error : load_problem::bad_file;

  std::vector<planned_range> sent;
  if (!plan(file, p, options, sent, image, reason)) return load_problem::bad_file;
  if (!options.force) {
    reason = entry_problem(p);
    if (!reason.empty()) return load_problem::bad_file;
  }
  if (exe) {
    const uint64_t end = p.parts[0].offset + p.parts[0].file_size;  // of the text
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
  image.not_for_r3000 = p.not_for_r3000;
  for (const planned_range &r : sent)
    image.ranges.push_back(
        {r.address, r.size, r.offset < 0 ? nullptr : file.bytes().data() + r.offset});
  return load_problem::none;
}

std::string load_range_problem(uint32_t address, uint64_t size, bool overlap_allowed) {
  return range_problem("the load range", address, size, overlap_allowed, false);
}
