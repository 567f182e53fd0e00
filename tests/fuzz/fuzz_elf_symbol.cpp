// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the symbol lookup of cartlink console --elf on any file.
// Whatever the bytes, it must not crash or read outside them, and it must
// say why when it finds nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_symbol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  for (const char *name : {"cartlink_console", "", "a"}) {
    uint32_t value = 0;
    std::string reason;
    if (!find_elf_symbol(file, name, value, reason) && reason.empty()) std::abort();
  }
  return 0;
}
