// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartridge_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Whether a rule's exchanges take in exchange n: they name it, or there are
// none (every exchange).
bool takes_in(const std::vector<uint32_t> &exchanges, uint32_t n) {
  for (size_t i = 0; i < exchanges.size(); ++i)
    if (exchanges[i] == n) return true;
  return exchanges.size() == 0;
}

}  // namespace

// Asked at every exchange: indexed loops and plain comparisons, as
// iterators, empty(), std::find and std::max take their operands by
// reference, which costs each call a fake stack frame under
// AddressSanitizer.
uint32_t late_reads_for(const cartridge_faults &faults, uint32_t exchange, uint32_t blocks) {
  uint32_t reads = 0;
  for (size_t i = 0; i < faults.late.size(); ++i) {
    const late_rule &rule = faults.late[i];
    // Both filters must pass. blocks counts the frames begun so far, the current one included, so
    // with from_block 2 the rule starts once blocks is 3, while frame number 2 is being handled.
    const bool applies =
        takes_in(rule.exchanges, exchange) && (!rule.from_block || blocks > *rule.from_block);
    if (applies && rule.reads > reads) reads = rule.reads;
  }
  return reads;
}

namespace {

// splitmix64: a well-mixed 64-bit value from (seed, block), so each block's
// draw depends on its number only, not on what came before.
uint64_t mix(uint64_t x) {
  // The addition keeps an input of 0 from staying 0 through the shifts and multiplications below.
  // All arithmetic wraps modulo 2^64, as the algorithm expects.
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
  // The shift leaves 53 bits, which a double holds exactly, so the draw lies in [0, 1) and a share
  // of 1.0 hits every block. Mixing the block before the XOR keeps seed 1, block 0 from drawing
  // the same as seed 0, block 1.
  const double draw = static_cast<double>(mix(faults.seed ^ mix(block)) >> 11) * 0x1.0p-53;
  return draw < faults.checksum_share;
}

void corrupt_programmed_rom(const cartridge_faults &faults, uint8_t *rom, std::size_t size) {
  // Offsets past the end are skipped. An offset listed twice is complemented twice, which restores
  // its byte.
  for (uint32_t offset : faults.corrupt_flash)
    if (offset < size) rom[offset] = static_cast<uint8_t>(~rom[offset]);
}

void spoil_staging_area(const cartridge_faults &faults, uint8_t *staging, std::size_t size) {
  for (uint32_t offset : faults.spoil_staging)
    if (offset < size) staging[offset] = static_cast<uint8_t>(~staging[offset]);
}

namespace {

bool parse_unsigned(const std::string &text, int base, uint64_t max, uint64_t &value) {
  // strtoull would skip a leading space and accept a sign, wrapping a negative number round to a
  // large unsigned one, so these are turned away first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// Appends to out, so repeating a word in the fault list adds to its numbers. Numbers read before a
// bad piece stay in out; parse_fault_list then drops its whole working copy.
bool parse_number_list(const std::string &text, std::vector<uint32_t> &out) {
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    uint64_t v = 0;
    // With no colon left the length is huge and substr stops at the end of the text. An empty
    // piece, as in "3:" or "3::4", fails in parse_unsigned.
    if (!parse_unsigned(text.substr(start, colon - start), 10, UINT32_MAX, v)) return false;
    out.push_back(static_cast<uint32_t>(v));
    if (colon == std::string::npos) return true;
    start = colon + 1;
  }
}

bool parse_byte(const std::string &value, std::optional<uint8_t> &field) {
  uint64_t v = 0;
  // The length limit refuses longer spellings such as "0x5" or "005", which strtoull takes in base
  // 16.
  if (value.size() > 2 || !parse_unsigned(value, 16, 0xFF, v)) return false;
  field = static_cast<uint8_t>(v);
  return true;
}

// Zero is accepted and differs from an unset field: stall=0 stalls a connection from its first
// exchange.
bool parse_count(const std::string &value, std::optional<uint32_t> &field) {
  uint64_t v = 0;
  if (!parse_unsigned(value, 10, UINT32_MAX, v)) return false;
  field = static_cast<uint32_t>(v);
  return true;
}

bool parse_share(const std::string &value, cartridge_faults &f) {
  char *end = nullptr;
  errno = 0;
  const double share = std::strtod(value.c_str(), &end);
  // An empty value needs its own test, since strtod leaves end on the terminator there. The
  // negated range test also refuses "nan", for which both comparisons are false.
  if (value.empty() || errno != 0 || *end != '\0' || !(share >= 0.0 && share <= 1.0)) return false;
  f.checksum_share = share;
  return true;
}

// "5@0:3" makes exchanges 0 and 3 five reads late; plain "5" leaves the list empty and so covers
// every exchange. Each word adds a rule, and late_reads_for picks the largest that applies.
bool parse_late(const std::string &value, cartridge_faults &f) {
  uint64_t v = 0;
  late_rule rule;
  const std::size_t at = value.find('@');
  if (!parse_unsigned(value.substr(0, at), 10, UINT32_MAX, v)) return false;
  rule.reads = static_cast<uint32_t>(v);
  if (at != std::string::npos && !parse_number_list(value.substr(at + 1), rule.exchanges))
    return false;
  f.late.push_back(rule);
  return true;
}

bool parse_late_from_block(const std::string &value, cartridge_faults &f) {
  uint64_t reads = 0, block = 0;
  const std::size_t at = value.find('@');
  if (at == std::string::npos || !parse_unsigned(value.substr(0, at), 10, UINT32_MAX, reads) ||
      !parse_unsigned(value.substr(at + 1), 10, UINT32_MAX, block))
    return false;
  // exchanges stays empty, so takes_in accepts every exchange and only the block number limits the
  // rule.
  late_rule rule;
  rule.reads = static_cast<uint32_t>(reads);
  rule.from_block = static_cast<uint32_t>(block);
  f.late.push_back(rule);
  return true;
}

bool parse_wake(const std::string &value, cartridge_faults &f) {
  uint64_t v = 0;
  const std::size_t colon = value.find(':');
  if (!parse_unsigned(value.substr(0, colon), 16, 0xF, v) || colon == 0 ||
      value.substr(0, colon).size() != 1)
    return false;
  f.wake_nibble = static_cast<uint8_t>(v);
  // Clears the count of an earlier wake word, so "wake=6:3,wake=6" ends up answering all probes
  // with 6.
  f.wake_count = 0;
  if (colon != std::string::npos) {
    // An explicit count of 0 is refused because a stored 0 means all probes.
    if (!parse_unsigned(value.substr(colon + 1), 10, UINT32_MAX, v) || v == 0) return false;
    f.wake_count = static_cast<uint32_t>(v);
  }
  return true;
}

bool parse_fallback(const std::string &value, cartridge_faults &f) {
  if (value != "g" && value != "v") return false;
  f.fallback = value[0];
  return true;
}

using faults = cartridge_faults;
// parse is a plain function pointer, so the lambdas here cannot capture anything.
const fault_word fault_table[] = {
    {"checksum", "checksum=N[:N...]", false,
     [](const std::string &v, faults &f) { return parse_number_list(v, f.checksum_blocks); }},
    {"checksum-share", "checksum-share=P", false, parse_share},
    {"late", "late=K  late=K@N[:N...]", false, parse_late},
    {"late-from-block", "late-from-block=K@B", true, parse_late_from_block},
    {"stall", "stall=N", false,
     [](const std::string &v, faults &f) { return parse_count(v, f.stall_after); }},
    {"freeze", "freeze=B", false,
     [](const std::string &v, faults &f) { return parse_count(v, f.freeze_at_block); }},
    {"hangup", "hangup=N", true,
     [](const std::string &v, faults &f) { return parse_count(v, f.hangup_after); }},
    {"refuse-B", "refuse-B=HH", false,
     [](const std::string &v, faults &f) { return parse_byte(v, f.refuse_rom_to_ram); }},
    {"refuse-U", "refuse-U=HH", false,
     [](const std::string &v, faults &f) { return parse_byte(v, f.refuse_flash); }},
    {"flash-status", "flash-status=HH", false,
     [](const std::string &v, faults &f) { return parse_byte(v, f.flash_status); }},
    {"copy-status", "copy-status=HH", false,
     [](const std::string &v, faults &f) { return parse_byte(v, f.copy_status); }},
    {"corrupt-flash", "corrupt-flash=N[:N...]", true,
     [](const std::string &v, faults &f) { return parse_number_list(v, f.corrupt_flash); }},
    {"spoil-staging", "spoil-staging=N[:N...]", false,
     [](const std::string &v, faults &f) { return parse_number_list(v, f.spoil_staging); }},
    {"wake", "wake=H[:COUNT]", true, parse_wake},
    {"fallback", "fallback=g|v", false, parse_fallback},
};

bool parse_item(const std::string &name, const std::string &value, cartridge_faults &f) {
  // Names must match in full, so "late" does not catch "late-from-block". An unknown name and a
  // bad value both return false and give the same error.
  for (const fault_word &word : fault_table)
    if (name == word.name) return word.parse(value, f);
  return false;
}

}  // namespace

std::span<const fault_word> fault_words() { return fault_table; }

std::string fault_usage_text() {
  std::string text = "faults: ";
  for (const fault_word &word : fault_table) {
    // The address comparison spots the first entry, which gets no separator. The eight spaces
    // match the width of "faults: ".
    if (&word != fault_table) text += word.new_line ? "\n        " : "  ";
    text += word.forms;
  }
  return text + "\n";
}

bool parse_fault_list(const std::string &list, cartridge_faults &faults, std::string &error) {
  // Works on a copy, so a bad item anywhere in the list leaves the caller's faults untouched.
  cartridge_faults parsed = faults;
  std::size_t start = 0;
  // The test includes start == size, so an empty list or a trailing comma yields an empty item,
  // which is refused for lacking '='.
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
