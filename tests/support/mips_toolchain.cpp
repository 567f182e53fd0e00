// SPDX-License-Identifier: GPL-2.0-or-later
#include "mips_toolchain.h"

#include <sstream>

#include "process_runner.h"

std::string mips_toolchain_missing() {
  for (const char *program : {"gcc", "objcopy", "objdump", "nm"})
    if (program_on_path(std::string("mipsel-linux-gnu-") + program).empty())
      return "the MIPS cross toolchain (gcc-mipsel-linux-gnu) is not installed";
  return "";
}

std::vector<std::string> mips_gcc_command() {
  return {program_on_path("mipsel-linux-gnu-gcc"),
          "-march=r3000",
          "-msoft-float",
          "-mno-abicalls",
          "-fno-pic",
          "-static",
          "-no-pie",
          "-nostdlib",
          "-G0",
          "-O1"};
}

std::optional<uint32_t> nm_symbol(const std::string &nm_output, const std::string &name) {
  std::istringstream lines(nm_output);
  for (std::string value, type, symbol; lines >> value >> type >> symbol;)
    if (symbol == name) return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  return std::nullopt;
}
