// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: cartlink run's loader on any file. Whatever the bytes, it
// must not crash, and a plan it accepts must send only what fits: each
// range inside one 2 MiB window of main RAM, its bytes inside what was read
// of the file, no two ranges on the same RAM, zeros never on the reflash
// tool and, without force, nothing on it at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "load_image.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The range's place in main RAM as offsets [from, to), checked to be in one
// window.
void in_ram(const load_range &r, uint32_t &from, uint32_t &to) {
  const uint32_t window = r.address & 0xE0000000u;
  check(window == 0 || window == 0x80000000u || window == 0xA0000000u);
  from = r.address - window;
  check(r.size > 0 && from < 0x200000 && r.size <= 0x200000 - from);
  to = from + r.size;
}

void try_load(const uint8_t *data, size_t size, const load_options &options) {
  std::FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (stream == nullptr) return;
  program_file file;
  file.read_from(stream);
  load_image image;
  std::string reason;
  const load_problem problem = make_load_image(file, options, image, reason);
  if (problem == load_problem::bad_file) check(!reason.empty() && reason.back() != '.');
  if (problem == load_problem::none) {
    const uint8_t *begin = file.bytes().data(), *end = begin + file.bytes().size();
    for (size_t i = 0; i < image.ranges.size(); ++i) {
      const load_range &r = image.ranges[i];
      uint32_t from, to;
      in_ram(r, from, to);
      if (r.bytes != nullptr) check(r.bytes >= begin && r.bytes + r.size <= end);
      if (r.bytes == nullptr || !options.force) check(to <= 0x1F0000);
      for (size_t j = 0; j < i; ++j) {
        uint32_t other_from, other_to;
        in_ram(image.ranges[j], other_from, other_to);
        check(to <= other_from || other_to <= from);
      }
    }
  }
  std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;  // fmemopen wants at least a byte
  try_load(data, size, {false, false});
  try_load(data, size, {true, true});
  return 0;
}
