// SPDX-License-Identifier: GPL-2.0-or-later
#include "mips_toolchain.h"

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
