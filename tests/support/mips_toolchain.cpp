// SPDX-License-Identifier: GPL-2.0-or-later
#include "mips_toolchain.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

// Looks the cross tools up in PATH and runs them through run_process; elf_symbol builds on that to
// read an address from nm's listing.
std::string find_in_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (access((d + "/" + program).c_str(), X_OK) == 0) return d + "/" + program;
  return "";
}

bool have_mips_toolchain() {
  for (const char *program : {"gcc", "objcopy", "objdump", "nm"})
    if (find_in_path(std::string("mipsel-linux-gnu-") + program).empty()) return false;
  return true;
}

std::vector<std::string> psx_program_flags() {
  // -G0 keeps data out of the gp-relative small sections, so start can run without gp being set
  // up.
  return {"-march=r3000", "-msoft-float", "-mno-abicalls",
          "-fno-pic",     "-static",      "-no-pie",
          "-nostdlib",    "-G0",          "-Wl,-Ttext-segment=0x80010000",
          "-Wl,-e,start"};
}

process_result run_cross_tool(std::vector<std::string> argv, const std::string &cwd) {
  process_options o;
  o.argv = std::move(argv);
  // argv must hold at least one entry; a program that is not in PATH leaves argv[0] empty.
  o.argv[0] = find_in_path(o.argv[0]);
  o.cwd = cwd;
  return run_process(o);
}

std::optional<uint32_t> elf_symbol(const std::string &elf, const std::string &name,
                                   const std::string &cwd) {
  const process_result nm = run_cross_tool({"mipsel-linux-gnu-nm", elf}, cwd);
  if (nm.status != 0) return std::nullopt;
  std::istringstream lines(nm.out);
  // A line such as "80010000 T start" splits into value, type and symbol, and the hex value
  // becomes 0x80010000.
  for (std::string value, type, symbol; lines >> value >> type >> symbol;)
    if (symbol == name) return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  return std::nullopt;
}
