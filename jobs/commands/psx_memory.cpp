// SPDX-License-Identifier: GPL-2.0-or-later
#include "psx_memory.h"

#include <cstdio>

namespace {

constexpr uint32_t SEGMENT_BASES[] = {0x00000000, 0x80000000, 0xA0000000};
constexpr uint32_t SEGMENT_SIZE = 0x20000000;
constexpr uint32_t MAIN_RAM_SIZE = 0x200000;
constexpr uint32_t RAM_WINDOW_SIZE = 0x800000;  // main RAM and its mirrors
// The reflash tool: from this offset into RAM to the end of the first 2 MiB.
constexpr uint32_t TOOL_OFFSET = 0x1F0000;
// The kernel's exception vectors and data: the first 64 KiB of RAM.
constexpr uint32_t KERNEL_RAM_SIZE = 0x10000;

struct span {
  uint32_t begin, end;  // offsets into a segment, end exclusive
  psx_region region;
  bool kseg1_too;
};

constexpr span SPANS[] = {
    {0x00000000, RAM_WINDOW_SIZE, psx_region::ram, true},
    {0x1F000000, 0x1F800000, psx_region::expansion, true},
    {0x1F800000, 0x1F800400, psx_region::scratchpad, false},
    {0x1F801000, 0x1F802000, psx_region::io_ports, true},
    {0x1F802000, 0x1F804000, psx_region::expansion, true},
    {0x1FA00000, 0x1FC00000, psx_region::expansion, true},
};

// The segment base of an address in kuseg, kseg0 or kseg1, or false.
bool segment_of(uint32_t address, uint32_t &base) {
  for (uint32_t b : SEGMENT_BASES)
    if (address - b < SEGMENT_SIZE) {
      base = b;
      return true;
    }
  return false;
}

// The region of address, and how many bytes from it on share it.
psx_region region_run(uint32_t address, uint64_t &run) {
  const uint64_t to_top = 0x100000000ull - address;
  uint32_t base = 0;
  if (!segment_of(address, base)) {
    // 0x20000000 to 0x7fffffff up to kseg0, or kseg2 up to the top.
    run = address < SEGMENT_BASES[1] ? SEGMENT_BASES[1] - address : to_top;
    return psx_region::other;
  }
  const uint32_t offset = address - base;
  uint64_t next = SEGMENT_SIZE;  // where the next span begins, as an offset
  for (const span &s : SPANS) {
    if (base == 0xA0000000 && !s.kseg1_too) continue;
    if (offset >= s.begin && offset < s.end) {
      run = s.end - offset;
      return s.region;
    }
    if (s.begin > offset && s.begin < next) next = s.begin;
  }
  run = next - offset;
  if (run > to_top) run = to_top;
  return psx_region::other;
}

// In the order of psx_region.
constexpr struct {
  const char *key, *words;
} REGION_NAMES[] = {
    {"ram", "RAM"},      {"scratchpad", "scratchpad"},
    {"io", "I/O ports"}, {"expansion", "expansion"},
    {"other", "other"},
};

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

psx_region region_of(uint32_t address) {
  uint64_t run = 0;
  return region_run(address, run);
}

const char *region_key(psx_region region) { return REGION_NAMES[static_cast<int>(region)].key; }

const char *region_words(psx_region region) { return REGION_NAMES[static_cast<int>(region)].words; }

std::string regions_of_range(uint32_t address, uint64_t size, bool keys) {
  std::string text;
  bool first = true;
  psx_region last = psx_region::other;
  uint64_t at = address;
  const uint64_t end = at + (size ? size : 1);
  while (at < end && at < 0x100000000ull) {
    uint64_t run = 0;
    psx_region r = region_run(static_cast<uint32_t>(at), run);
    if (first || r != last) {
      if (!first) text += keys ? "+" : ", then ";
      text += keys ? region_key(r) : region_words(r);
    }
    first = false;
    last = r;
    at += run;
  }
  return text;
}

namespace {

std::string kernel_ram_text(uint32_t base) {
  return "the kernel's RAM at " + hex(base) + " to " + hex(base + KERNEL_RAM_SIZE - 1) +
         " (exception vectors and BIOS data)";
}

}  // namespace

std::string kernel_ram_reached(uint32_t address, uint64_t size) {
  const uint64_t end = static_cast<uint64_t>(address) + size;
  for (uint32_t base : SEGMENT_BASES)
    if (address < static_cast<uint64_t>(base) + KERNEL_RAM_SIZE && end > base)
      return kernel_ram_text(base);
  return "";
}

put_limit first_refused_byte(uint32_t address, bool tool_running) {
  put_limit limit;
  limit.distance = 0x100000000ull - address;
  for (uint32_t base : SEGMENT_BASES) {
    const uint64_t kernel_end = static_cast<uint64_t>(base) + KERNEL_RAM_SIZE;
    if (kernel_end > address) {
      const uint64_t distance = base > address ? base - address : 0;
      if (distance < limit.distance) {
        limit.distance = distance;
        limit.reason = "overwrite " + kernel_ram_text(base);
      }
    }
    for (uint32_t mirror = 0; mirror < RAM_WINDOW_SIZE; mirror += MAIN_RAM_SIZE) {
      // The refused part of this 2 MiB: all of it past the first, the tool in the first.
      const uint64_t from = static_cast<uint64_t>(base) + mirror + (mirror ? 0 : TOOL_OFFSET);
      const uint64_t to = static_cast<uint64_t>(base) + mirror + MAIN_RAM_SIZE;
      if (mirror == 0 && !tool_running) continue;
      if (to <= address) continue;
      const uint64_t distance = from > address ? from - address : 0;
      if (distance >= limit.distance) continue;
      limit.distance = distance;
      const uint64_t hit = address + distance;
      if (mirror == 0)
        limit.reason =
            "overwrite the reflash tool, which runs at " + hex(from) + " to " + hex(to - 1);
      else
        limit.reason = "reach a mirror of main RAM past its first 2 MiB at " + hex(hit) +
                       ", whose bytes land at " + hex(base + ((hit - base) & (MAIN_RAM_SIZE - 1)));
    }
  }
  return limit;
}
