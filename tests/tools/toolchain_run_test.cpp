// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink run with programs built by the MIPS cross toolchain (Debian's
// gcc-mipsel-linux-gnu): each is linked with its own script, loaded into
// the emulated cartridge, and PSX RAM is compared with what
// `objcopy -O binary` makes of the file at each section's load address.
// RAM starts dirty, so that a gap or BSS that was sent shows. Then the
// programs the PSX cannot run, as the toolchain makes them. Skipped where
// the toolchain is not installed.
#include <sstream>

#include "mips_toolchain.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

constexpr uint32_t RAM_SIZE = 0x200000;
constexpr uint32_t TOOL_START = 0x1F0000;  // the reflash tool, as an offset into RAM
constexpr uint8_t DIRT = 0xAA;

// Text with two functions (the entry point is the second), read-only data,
// data, a BSS array of BSS_SIZE bytes and two overlays' worth of bytes in
// sections .ova and .ovb, which the scripts place or leave out.
const char SOURCE[] = R"(
int counter = 5;
static char big[BSS_SIZE];
const char message[] = "cartlink";
__attribute__((section(".ova"))) const unsigned char overlay_a[4096] = {[0 ... 4095] = 0x11};
__attribute__((section(".ovb"))) const unsigned char overlay_b[2048] = {[0 ... 2047] = 0x22};
void first(void) { counter += overlay_a[1] + overlay_b[2]; }
void start(void) {
  big[1] = message[0];
  first();
  for (;;) {}
}
)";

// The sections a script places; each script adds its own.
const char DISCARDS[] = R"(
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr) *(.gnu.attributes)
                *(.mdebug*) *(.ova) *(.ovb) }
)";

std::string plain_script(const std::string &base) {
  return "ENTRY(start)\nSECTIONS {\n  . = " + base +
         ";\n  .text : { *(.text*) }\n  .rodata : { *(.rodata*) }\n"
         "  .data : { *(.data*) *(.sdata*) }\n  .bss : { *(.sbss*) *(.bss*) *(COMMON) }\n" +
         DISCARDS + "}\n";
}

struct program_case {
  const char *name;
  std::string script;    // empty: the toolchain's default script
  strings link_options;  // more options for gcc
  unsigned bss_size;
  strings run_options;  // for cartlink run
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

std::vector<program_case> cases() {
  return {
      {"linked_at_0x80010000_with_a_large_bss", plain_script("0x80010000"), {}, 0x30000, {}},
      {"large_bss_sent_as_zeros", plain_script("0x80010000"), {}, 0x30000, {"--zero-bss"}},
      {"linked_at_0x80100000", plain_script("0x80100000"), {}, 0x100, {}},
      {"linked_in_kseg1", plain_script("0xa0010000"), {}, 0x100, {}},
      {"linked_in_kuseg", plain_script("0x00010000"), {}, 0x100, {}},
      {"data_after_a_gap",
       std::string("ENTRY(start)\nSECTIONS {\n  . = 0x80010000;\n  .text : { *(.text*) }\n"
                   "  .rodata : { *(.rodata*) }\n  . = 0x80080000;\n"
                   "  .data : { *(.data*) *(.sdata*) }\n"
                   "  .bss : { *(.sbss*) *(.bss*) *(COMMON) }\n") +
           DISCARDS + "}\n",
       {},
       0x100,
       {}},
      {"overlays_loaded_with_AT",
       std::string("ENTRY(start)\nSECTIONS {\n  . = 0x80010000;\n"
                   "  .text : { *(.text*) *(.rodata*) *(.data*) *(.sdata*) }\n"
                   "  OVERLAY 0x80100000 : AT(0x80030000) { .ova { *(.ova) } .ovb { *(.ovb) } }\n"
                   "  .bss 0x80040000 : { *(.sbss*) *(.bss*) *(COMMON) }\n"
                   "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr)"
                   " *(.gnu.attributes) *(.mdebug*) }\n}\n"),
       {},
       0x100,
       {}},
      {"bss_reaching_the_reflash_tool",
       std::string("ENTRY(start)\nSECTIONS {\n  . = 0x80010000;\n  .text : { *(.text*) }\n"
                   "  .rodata : { *(.rodata*) }\n  .data : { *(.data*) *(.sdata*) }\n"
                   "  .bss 0x801e0000 : { *(.sbss*) *(.bss*) *(COMMON) }\n") +
           DISCARDS + "}\n",
       {},
       0x20000,
       {"--zero-bss"}},
      {"default_script_with_text_segment",
       "",
       {"-Wl,-Ttext-segment=0x80010000", "-Wl,-e,start"},
       0x100,
       {}},
  };
}

struct section {
  std::string name;
  uint32_t size = 0, vma = 0, lma = 0;
  bool contents = false;  // bytes in the file; otherwise BSS
};

class ToolchainRun : public ToolE2E, public ::testing::WithParamInterface<program_case> {
protected:
  void SetUp() override {
    if (!have_mips_toolchain())
      GTEST_SKIP() << "the MIPS cross toolchain (gcc-mipsel-linux-gnu) is not installed";
    ToolE2E::SetUp();
    in_process = true;  // a program of a few KiB, and up to 128 KiB of zeros
  }

  process_result tool(const strings &argv) {
    process_result r = run_cross_tool(argv, dir.string());
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r;
  }

  // Builds prog.elf from the case's source and script, with the options
  // for a bare PSX program unless others are given.
  void build(const program_case &c, const std::string &source = SOURCE,
             const strings &options = {"-march=r3000", "-msoft-float", "-mno-abicalls", "-fno-pic",
                                       "-nostdlib", "-G0"}) {
    put("prog.c", source);
    strings argv = {"mipsel-linux-gnu-gcc", "-static", "-no-pie", "-O1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(),
                {"-DBSS_SIZE=" + std::to_string(c.bss_size), "-o", "prog.elf", "prog.c"});
    if (!c.script.empty()) {
      put("prog.ld", c.script);
      argv.insert(argv.end(), {"-T", "prog.ld"});
    }
    argv.insert(argv.end(), c.link_options.begin(), c.link_options.end());
    tool(argv);
  }

  // The allocated sections as objdump lists them.
  std::vector<section> sections() {
    std::istringstream lines(tool({"mipsel-linux-gnu-objdump", "-h", "prog.elf"}).out);
    std::vector<section> result;
    for (std::string l; std::getline(lines, l);) {
      std::istringstream words(l);
      int index;
      section s;
      std::string size, vma, lma;
      if (!(words >> index >> s.name >> size >> vma >> lma)) continue;
      s.size = static_cast<uint32_t>(std::stoul(size, nullptr, 16));
      s.vma = static_cast<uint32_t>(std::stoul(vma, nullptr, 16));
      s.lma = static_cast<uint32_t>(std::stoul(lma, nullptr, 16));
      std::string flags;
      std::getline(lines, flags);
      if (flags.find("ALLOC") == std::string::npos || s.size == 0) continue;
      s.contents =
          flags.find("LOAD") != std::string::npos && flags.find("CONTENTS") != std::string::npos;
      result.push_back(s);
    }
    return result;
  }

  uint32_t symbol(const std::string &name) {
    const std::optional<uint32_t> at = elf_symbol("prog.elf", name, dir.string());
    if (!at) ADD_FAILURE() << "no symbol " << name;
    return at.value_or(0);
  }
};

TEST_P(ToolchainRun, RamHoldsTheFileBytesAtEachLoadAddress) {
  const program_case &c = GetParam();
  build(c);
  tool({"mipsel-linux-gnu-objcopy", "-O", "binary", "prog.elf", "prog.bin"});
  const bytes image = get("prog.bin");
  const std::vector<section> all = sections();
  uint32_t base = UINT32_MAX;
  for (const section &s : all)
    if (s.contents) base = std::min(base, s.lma);
  ASSERT_NE(base, UINT32_MAX);

  // What each byte of RAM below the reflash tool must hold; -1: not
  // known (padding within a segment may or may not be sent).
  std::vector<int> expected(TOOL_START, -1);
  const bool zero_bss = !c.run_options.empty() && c.run_options[0] == "--zero-bss";
  std::vector<std::pair<uint32_t, uint32_t>> claimed;  // RAM offsets of every section
  for (const section &s : all) {
    const uint32_t at = s.lma & (RAM_SIZE - 1);
    claimed.push_back({at, at + s.size});
    for (uint32_t i = 0; i < s.size && at + i < TOOL_START; ++i)
      expected[at + i] = s.contents ? image.at(s.lma - base + i) : zero_bss ? 0 : DIRT;
  }
  // Between sections further apart than any alignment, nothing is sent.
  std::sort(claimed.begin(), claimed.end());
  for (size_t i = 0; i + 1 < claimed.size(); ++i)
    if (claimed[i + 1].first > claimed[i].second + 0x1000)
      for (uint32_t a = claimed[i].second; a < claimed[i + 1].first && a < TOOL_START; ++a)
        expected[a] = DIRT;

  put("dirt.bin", bytes(TOOL_START, DIRT));
  strings args = {"run"};
  args.insert(args.end(), c.run_options.begin(), c.run_options.end());
  args.push_back("prog.elf");
  tool_outcome o = run("cartlink", args, {"--load", "dirt.bin@80000000"});
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.log.back(), line("exec %08x", symbol("start")));
  for (const std::string &l : o.log) EXPECT_EQ(l.find("destroyed"), std::string::npos) << l;

  const bytes got = ram(0x80000000, TOOL_START);
  size_t wrong = 0, first_wrong = 0;
  for (size_t a = 0; a < got.size(); ++a)
    if (expected[a] >= 0 && got[a] != expected[a] && wrong++ == 0) first_wrong = a;
  EXPECT_EQ(wrong, 0u) << "first at RAM offset 0x" << std::hex << first_wrong << ": 0x"
                       << int(got[first_wrong]) << ", not 0x" << expected[first_wrong];
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolchainRun, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The default linker script with -Ttext leaves the headers and notes in a
// segment at 0x00400000, where the PSX has no RAM of its own.
TEST_F(ToolchainRun, TheDefaultScriptsSegmentAt0x00400000IsRefusedWithWhatToChange) {
  program_case c{"stray", "", {"-Wl,-Ttext=0x80010000", "-Wl,-e,start"}, 0x100, {}};
  build(c);
  tool_outcome o = run("cartlink", {"run", "prog.elf"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.log, strings{});
  const std::string &err = o.result.err;
  EXPECT_EQ(err.rfind("Cannot run prog.elf: segment ", 0), 0u) << err;
  EXPECT_NE(err.find("'s load range 0x00400000 to 0x004"), std::string::npos) << err;
  // What the segment holds, as readelf lists its sections.
  const std::string hint =
      " is not inside the 2 MiB of main RAM: it holds the ELF headers, .MIPS.abiflags, .reginfo "
      "and .note.gnu.build-id, which the toolchain's default linker script places at 0x00400000; "
      "link with -Wl,-Ttext-segment=ADDRESS in place of -Ttext, or with a linker script that "
      "places every section in PSX RAM.\n";
  EXPECT_EQ(err.size() > hint.size() ? err.substr(err.size() - hint.size()) : err, hint);

  // The same with 3 MiB of a section no load needs before the section
  // headers: they are read where they lie, past what a load may read.
  put("junk.bin", bytes(3 << 20, 0x5A));
  tool({"mipsel-linux-gnu-objcopy", "--add-section", ".junk=junk.bin", "prog.elf"});
  tool_outcome big = run("cartlink", {"run", "prog.elf"});
  EXPECT_EQ(big.result.status, 1);
  EXPECT_EQ(big.result.err, err);
}

// Programs the toolchain makes that the PSX cannot run are refused before
// the port is touched; one built for more than the R3000 gets a warning
// line naming what will not run on it, and is loaded.
TEST_F(ToolchainRun, WhatThePsxCannotRunIsRefusedOrNamed) {
  const strings bare = {"-msoft-float", "-mno-abicalls", "-fno-pic", "-nostdlib", "-G0"};
  strings r3000 = bare, mips32r2 = bare;
  r3000.insert(r3000.begin(), "-march=r3000");
  mips32r2.insert(mips32r2.begin(), "-march=mips32r2");
  const std::string warning =
      "Warning: prog.elf is built with what the PSX's R3000 (MIPS I) cannot run: ";
  // A huge array the program uses, so that the compiler keeps it.
  const std::string huge_array =
      "char big[BSS_SIZE];\nvoid start(void) {\n  big[BSS_SIZE - 1] = 1;\n  for (;;) {}\n}\n";
  const struct {
    program_case program;
    std::string source;
    strings options;
    int status;
    std::string err_start, err_end;  // of stderr
  } cases[] = {
      {{"bss_past_ram", plain_script("0x80010000"), {}, 0x200000, {}},
       huge_array,
       r3000,
       1,
       "Cannot run prog.elf: segment ",
       " (2097152 bytes) is not inside the 2 MiB of main RAM.\n"},
      {{"entry_off_the_word", plain_script("0x80010000"), {"-Wl,-e,0x80010002"}, 0x100, {}},
       SOURCE,
       r3000,
       1,
       "Cannot run prog.elf: the entry point 0x80010002 is not a multiple of 4: the R3000 takes "
       "an address error there (--force starts it all the same).\n",
       ""},
      {{"loaded_over_the_kernel", plain_script("0x80008000"), {}, 0x100, {}},
       SOURCE,
       r3000,
       1,
       "Cannot run prog.elf: segment ",
       " overlaps the kernel's RAM at 0x80000000 to 0x8000ffff (exception vectors and BIOS data) "
       "(--force loads it all the same).\n"},
      {{"mips32r2", plain_script("0x80010000"), {}, 0x100, {}},
       SOURCE,
       mips32r2,
       0,
       warning + "MIPS32 release 2 instructions (e_flags).\nLoading prog.elf (ELF): ",
       "Started.\n"},
  };
  for (const auto &c : cases) {
    build(c.program, c.source, c.options);
    tool_outcome o = run("cartlink", {"run", "prog.elf"});
    const std::string &err = o.result.err;
    EXPECT_EQ(o.result.status, c.status) << c.program.name << ": " << err;
    EXPECT_EQ(err.rfind(c.err_start, 0), 0u) << c.program.name << ": " << err;
    EXPECT_TRUE(err.size() >= c.err_end.size() &&
                err.compare(err.size() - c.err_end.size(), c.err_end.size(), c.err_end) == 0)
        << c.program.name << ": " << err;
    if (c.status == 0)
      EXPECT_EQ(o.log.back(), line("exec %08x", symbol("start"))) << c.program.name;
    else
      EXPECT_EQ(o.log, strings{}) << c.program.name;
  }
}

// A C program on glibc, linked static for the PSX's RAM, is built for
// MIPS32r2 with hard float, thread-local storage and PIC calls: it gets the
// warning and is loaded (its start-up code will trap on the R3000).
TEST_F(ToolchainRun, AGlibcProgramIsLoadedWithOneWarningLine) {
  const std::string libc = tool({"mipsel-linux-gnu-gcc", "-print-file-name=libc.a"}).out;
  if (libc.rfind('/', 0) != 0)
    GTEST_SKIP() << "glibc for the MIPS cross toolchain (libc6-dev-mipsel-cross) is not installed";
  program_case c{"glibc", "", {"-Wl,-Ttext-segment=0x80010000"}, 0x100, {}};
  build(c, "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n", {});
  tool_outcome o = run("cartlink", {"run", "prog.elf"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  const std::string warning =
      "Warning: prog.elf is built with what the PSX's R3000 (MIPS I) cannot run: MIPS32 release "
      "2 instructions (e_flags), hard-float code (.MIPS.abiflags), thread-local storage (PT_TLS) "
      "and position-independent code (EF_MIPS_PIC).\n";
  EXPECT_EQ(o.result.err.substr(0, warning.size()), warning);
  EXPECT_EQ(o.log.back(), line("exec %08x", symbol("__start")));
}

}  // namespace
