// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartridge_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

uint32_t late_reads_for(const cartridge_faults &faults, uint32_t exchange, uint32_t blocks) {
  uint32_t reads = 0;
  for (const late_rule &rule : faults.late) {
    const bool applies =
        (rule.exchanges.empty() || std::find(rule.exchanges.begin(), rule.exchanges.end(),
                                             exchange) != rule.exchanges.end()) &&
        (!rule.from_block || blocks > *rule.from_block);
    if (applies) reads = std::max(reads, rule.reads);
  }
  return reads;
}

namespace {

// splitmix64: a well-mixed 64-bit value from (seed, block), so each block's
// draw depends on its number only, not on what came before.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

bool checksum_fault_for(const cartridge_faults &faults, uint32_t block) {
  if (std::find(faults.checksum_blocks.begin(), faults.checksum_blocks.end(), block) !=
      faults.checksum_blocks.end())
    return true;
  if (faults.checksum_share <= 0.0) return false;
  const double draw = static_cast<double>(mix(faults.seed ^ mix(block)) >> 11) * 0x1.0p-53;
  return draw < faults.checksum_share;
}

void corrupt_programmed_rom(const cartridge_faults &faults, uint8_t *rom, std::size_t size) {
  for (uint32_t offset : faults.corrupt_flash)
    if (offset < size) rom[offset] = static_cast<uint8_t>(~rom[offset]);
}

namespace {

bool parse_unsigned(const std::string &text, int base, uint64_t max, uint64_t &value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

bool parse_number_list(const std::string &text, std::vector<uint32_t> &out) {
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    uint64_t v = 0;
    if (!parse_unsigned(text.substr(start, colon - start), 10, UINT32_MAX, v)) return false;
    out.push_back(static_cast<uint32_t>(v));
    if (colon == std::string::npos) return true;
    start = colon + 1;
  }
}

bool parse_item(const std::string &name, const std::string &value, cartridge_faults &f) {
  uint64_t v = 0;
  if (name == "checksum") return parse_number_list(value, f.checksum_blocks);
  if (name == "corrupt-flash") return parse_number_list(value, f.corrupt_flash);
  if (name == "checksum-share") {
    char *end = nullptr;
    errno = 0;
    const double share = std::strtod(value.c_str(), &end);
    if (value.empty() || errno != 0 || *end != '\0' || !(share >= 0.0 && share <= 1.0))
      return false;
    f.checksum_share = share;
    return true;
  }
  if (name == "late") {
    late_rule rule;
    const std::size_t at = value.find('@');
    if (!parse_unsigned(value.substr(0, at), 10, UINT32_MAX, v)) return false;
    rule.reads = static_cast<uint32_t>(v);
    if (at != std::string::npos && !parse_number_list(value.substr(at + 1), rule.exchanges))
      return false;
    f.late.push_back(rule);
    return true;
  }
  if (name == "late-from-block") {
    late_rule rule;
    const std::size_t at = value.find('@');
    uint64_t block = 0;
    if (at == std::string::npos || !parse_unsigned(value.substr(0, at), 10, UINT32_MAX, v) ||
        !parse_unsigned(value.substr(at + 1), 10, UINT32_MAX, block))
      return false;
    rule.reads = static_cast<uint32_t>(v);
    rule.from_block = static_cast<uint32_t>(block);
    f.late.push_back(rule);
    return true;
  }
  if (name == "stall" || name == "hangup") {
    if (!parse_unsigned(value, 10, UINT32_MAX, v)) return false;
    (name == "stall" ? f.stall_after : f.hangup_after) = static_cast<uint32_t>(v);
    return true;
  }
  if (name == "refuse-B" || name == "refuse-U" || name == "flash-status" || name == "copy-status") {
    if (value.size() > 2 || !parse_unsigned(value, 16, 0xFF, v)) return false;
    auto &field = name == "refuse-B"      ? f.refuse_rom_to_ram
                  : name == "refuse-U"    ? f.refuse_flash
                  : name == "copy-status" ? f.copy_status
                                          : f.flash_status;
    field = static_cast<uint8_t>(v);
    return true;
  }
  if (name == "wake") {
    const std::size_t colon = value.find(':');
    if (!parse_unsigned(value.substr(0, colon), 16, 0xF, v) || colon == 0 ||
        value.substr(0, colon).size() != 1)
      return false;
    f.wake_nibble = static_cast<uint8_t>(v);
    f.wake_count = 0;
    if (colon != std::string::npos) {
      if (!parse_unsigned(value.substr(colon + 1), 10, UINT32_MAX, v) || v == 0) return false;
      f.wake_count = static_cast<uint32_t>(v);
    }
    return true;
  }
  if (name == "fallback") {
    if (value != "g" && value != "v") return false;
    f.fallback = value[0];
    return true;
  }
  return false;
}

}  // namespace

bool parse_fault_list(const std::string &list, cartridge_faults &faults, std::string &error) {
  cartridge_faults parsed = faults;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || !parse_item(item.substr(0, eq), item.substr(eq + 1), parsed)) {
      error = "bad fault \"" + item + "\"";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  faults = parsed;
  return true;
}
