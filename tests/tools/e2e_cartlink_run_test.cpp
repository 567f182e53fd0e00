// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink run against the emulated cartridge, with programs built byte by
// byte: what is sent where (each ELF segment's file bytes at its load
// address, a PS-X EXE's t_size bytes of text), what is left to the program
// (BSS, unless --zero-bss), and the files refused before the port is
// touched, each with its reason.
#include <algorithm>

#include "address_space_limit.h"
#include "json_query.h"
#include "mips_elf.h"
#include "psx_exe.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

const std::string cartlink = CARTLINK_PROGRAM;

class CartlinkRun : public ToolE2E {
protected:
  // sim_options go to the emulated cartridge, not to cartlink: --load FILE@ADDRESS, for one, fills
  // its RAM before the program is sent.
  tool_outcome cl(const strings &args, const strings &sim_options = {}) {
    return run(cartlink, args, sim_options);
  }
};

// Lowest byte first, as PS-X EXE headers have it: 0x800 at 0x1C becomes 00 08 00 00. The four
// bytes must be there already, as the function overwrites and does not grow b.
void put32(bytes &b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds the expected contents of a stretch of RAM from its pieces in address order. Their lengths
// have to add up to the size asked of ram(), or the comparison fails.
bytes concat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bytes dirt(size_t size) { return bytes(size, 0xAA); }

// Text at 0x80010000, two overlays that both run at 0x80100000 and are
// loaded one after the other from 0x80030000 (the first with 44 bytes of
// BSS), and a note segment that is not loaded.
elf_file overlay_program() {
  elf_file elf;
  elf.entry = 0x80010010;
  // A segment is given as type, run address, bytes in the file, size in memory and load address;
  // std::nullopt means that it loads where it runs. Type 1 is PT_LOAD, 4 is PT_NOTE. The first
  // overlay has 20 bytes in the file and 64 in memory, hence 44 of BSS.
  elf.segments = {{1, 0x80010000, pattern(300, 3), 300, std::nullopt},
                  {1, 0x80100000, pattern(20, 4), 64, 0x80030000},
                  {4, 0x80020000, {1, 2}, 2, std::nullopt},
                  {1, 0x80100000, pattern(16, 5), 16, 0x80030100}};
  return elf;
}

TEST_F(CartlinkRun, ElfSegmentsGoToTheirLoadAddressesAndNothingElseIsSent) {
  put("demo.elf", elf_bytes(overlay_program()));
  put("dirt.bin", dirt(0x400));
  const strings dirty = {"--load", "dirt.bin@80010000", "--load", "dirt.bin@80030000",
                         "--load", "dirt.bin@80100000"};

  // 300 + 20 + 16 = 336 bytes: neither the note segment nor the BSS is counted.
  tool_outcome o = cl({"run", "demo.elf"}, dirty);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err,
            "Loading demo.elf (ELF): 336 bytes in 3 ranges, start at 0x80010010.\n"
            "  0x80010000 to 0x8001012b: 300 bytes\n"
            "  0x80030000 to 0x80030013: 20 bytes\n"
            "  0x80030100 to 0x8003010f: 16 bytes\n"
            "Started.\n");
  // A block has at most 256 bytes and does not span two ranges: the text's 300 bytes go as 256 +
  // 44, then each overlay as a block of its own.
  EXPECT_EQ(o.log, (strings{"wake", "mode 48", "wake", "write 80010000+256 checksum ok",
                            "write 80010100+44 checksum ok", "write 80030000+20 checksum ok",
                            "write 80030100+16 checksum ok", "exec 80010010"}));
  EXPECT_EQ(ram(0x80010000, 0x400), concat({pattern(300, 3), dirt(0x400 - 300)}));
  // The gap and the BSS keep what was there; the run address gets nothing.
  EXPECT_EQ(ram(0x80030000, 0x200),
            concat({pattern(20, 4), dirt(0x100 - 20), pattern(16, 5), dirt(0x100 - 16)}));
  EXPECT_EQ(ram(0x80100000, 0x400), dirt(0x400));

  // The same load in JSON: size and ranges cover what was sent, and the 44 bytes of BSS that were
  // not appear in bss_left. Indices into ranges start at 0, so 1 is the first overlay.
  tool_outcome j = cl({"run", "--json", "demo.elf"});
  EXPECT_EQ(json_at(j.result.out, {"format"}), "\"ELF\"");
  EXPECT_EQ(json_at(j.result.out, {"address"}), "\"0x80010000\"");
  EXPECT_EQ(json_at(j.result.out, {"size"}), "336");
  EXPECT_EQ(json_at(j.result.out, {"entry"}), "\"0x80010010\"");
  EXPECT_EQ(json_at(j.result.out, {"ranges", "1", "address"}), "\"0x80030000\"");
  EXPECT_EQ(json_at(j.result.out, {"ranges", "1", "size"}), "20");
  EXPECT_EQ(json_at(j.result.out, {"ranges", "2", "zeros"}), "false");
  EXPECT_EQ(json_at(j.result.out, {"bss_left"}), "44");
  EXPECT_EQ(json_at(j.result.out, {"trailing_bytes"}), "0");
}

// The zeros follow the segment's bytes where it is loaded, not where it runs: from 0x80030000 + 20
// = 0x80030014 to 0x8003003f. They raise the total from 336 to 380 bytes and are sent after the
// file's bytes of all segments, just before exec.
TEST_F(CartlinkRun, ZeroBssSendsZerosForTheBssAtItsLoadAddress) {
  put("demo.elf", elf_bytes(overlay_program()));
  put("dirt.bin", dirt(0x200));
  tool_outcome o = cl({"run", "--zero-bss", "demo.elf"}, {"--load", "dirt.bin@80030000"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.err,
            "Loading demo.elf (ELF): 380 bytes in 4 ranges, start at 0x80010010.\n"
            "  0x80010000 to 0x8001012b: 300 bytes\n"
            "  0x80030000 to 0x80030013: 20 bytes\n"
            "  0x80030100 to 0x8003010f: 16 bytes\n"
            "  0x80030014 to 0x8003003f: 44 bytes of zeros (BSS)\n"
            "Started.\n");
  EXPECT_EQ(o.log.at(o.log.size() - 2), "write 80030014+44 checksum ok");
  EXPECT_EQ(ram(0x80030000, 0x100), concat({pattern(20, 4), bytes(44, 0), dirt(0x100 - 64)}));
}

// BSS up to the end of RAM, over the reflash tool: the program clears it
// itself once the tool is no longer needed, so it starts, and --zero-bss
// stops its zeros below the tool.
TEST_F(CartlinkRun, BssReachingTheReflashToolIsLeftToTheProgram) {
  elf_file elf;
  elf.entry = 0x801E0000;
  // 0x801E0000 + 0x20000 = 0x80200000, the end of the 2 MiB. The reflash tool's RAM starts at
  // 0x801F0000, so the upper half of this segment lies over it, and that half is BSS throughout.
  elf.segments = {{1, 0x801E0000, pattern(16, 6), 0x20000, std::nullopt}};
  put("big-bss.elf", elf_bytes(elf));

  tool_outcome o = cl({"run", "big-bss.elf"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.err,
            "Loading big-bss.elf (ELF): 16 bytes at 0x801e0000, start at 0x801e0000.\n"
            "Started.\n");
  EXPECT_EQ(o.log,
            (strings{"wake", "mode 48", "wake", "write 801e0000+16 checksum ok", "exec 801e0000"}));

  // The filler ends at 0x801effff, below the reflash tool, which has to stay whole to carry out
  // the load.
  put("dirt.bin", dirt(0x10000));
  in_process = true;  // 64 KiB of zeros
  tool_outcome z =
      run("cartlink", {"run", "--zero-bss", "big-bss.elf"}, {"--load", "dirt.bin@801e0000"});
  EXPECT_EQ(z.result.status, 0) << z.result.err;
  EXPECT_EQ(z.result.err,
            "Loading big-bss.elf (ELF): 65536 bytes in 2 ranges, start at 0x801e0000.\n"
            "  0x801e0000 to 0x801e000f: 16 bytes\n"
            "  0x801e0010 to 0x801effff: 65520 bytes of zeros (BSS)\n"
            "Left to the program: segment 0's BSS 0x801f0000 to 0x801fffff (65536 bytes), which "
            "would overwrite the reflash tool.\n"
            "Started.\n");
  ASSERT_GE(z.log.size(), 3u);
  // 65520 / 256 is a little under 256, so there are 255 full blocks and a last one. That one
  // starts at 0x801e0010 + 255 * 256 = 0x801eff10, and its 240 bytes end right below the tool at
  // 0x801f0000.
  EXPECT_EQ(z.log.size(), 3u + 1 + 256 + 1);  // the text, 256 blocks of zeros, exec
  EXPECT_EQ(z.log[z.log.size() - 2], "write 801eff10+240 checksum ok");
  EXPECT_EQ(z.log.back(), "exec 801e0000");
  EXPECT_EQ(ram(0x801E0000, 0x10000), concat({pattern(16, 6), bytes(0x10000 - 16, 0)}));
}

// A PS-X EXE with t_size 0x800, 0x100 bytes more in the file and a memfill
// range right after its text.
bytes exe_with_tail() {
  // The arguments are the entry point, the load address and the text. Setting the header's size to
  // 0x800 afterwards turns the last 0x900 - 0x800 = 0x100 bytes of text into the tail.
  bytes exe = psx_exe(0x80010020, 0x80010000, pattern(0x900, 7));
  put32(exe, 0x1C, 0x800);
  // Start and size of the memfill range. 0x80010000 + 0x800 = 0x80010800 is also where the tail
  // would land if it were sent, so RAM at that address shows which was done: the tail sent, zeros
  // sent, or neither.
  put32(exe, 0x28, 0x80010800);
  put32(exe, 0x2C, 0x100);
  return exe;
}

TEST_F(CartlinkRun, ExeSendsItsTSizeBytesOfTextAndZeroBssClearsItsMemfillRange) {
  put("prog.exe", exe_with_tail());
  put("dirt.bin", dirt(0x200));
  tool_outcome o = cl({"run", "prog.exe"}, {"--load", "dirt.bin@80010800"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.err,
            "Loading prog.exe (PS-X EXE): 2048 bytes at 0x80010000, start at 0x80010020.\n"
            "Not sent: the 256 bytes after the 0x800 bytes of text its header gives (t_size).\n"
            "Started.\n");
  EXPECT_EQ(o.log.size(), 3u + 8 + 1);
  EXPECT_EQ(o.log.back(), "exec 80010020");
  // Cut to t_size, since the tail must not appear at 0x80010800, where the filler is expected
  // instead.
  bytes body = pattern(0x900, 7);
  body.resize(0x800);
  EXPECT_EQ(ram(0x80010000, 0xA00), concat({body, dirt(0x200)}));

  // The memfill range ends at 0x800108ff, so the second half of the filler's 0x200 bytes stays as
  // it was.
  tool_outcome z = cl({"run", "--zero-bss", "--json", "prog.exe"}, {"--load", "dirt.bin@80010800"});
  EXPECT_EQ(z.result.status, 0) << z.result.err;
  EXPECT_EQ(z.log.at(z.log.size() - 2), "write 80010800+256 checksum ok");
  EXPECT_EQ(ram(0x80010000, 0xA00), concat({body, bytes(0x100, 0), dirt(0x100)}));
  EXPECT_EQ(json_at(z.result.out, {"ranges", "1", "zeros"}), "true");
  EXPECT_EQ(json_at(z.result.out, {"bss_left"}), "0");
  EXPECT_EQ(json_at(z.result.out, {"trailing_bytes"}), "256");

  // From a pipe the length of the rest is not known, and it is not read.
  tool_outcome in = run("/bin/sh", {"-c", "cat prog.exe | \"$0\" --json run -", cartlink});
  EXPECT_EQ(in.result.status, 0) << in.result.err;
  EXPECT_EQ(in.result.err,
            "Loading - (PS-X EXE): 2048 bytes at 0x80010000, start at 0x80010020.\n"
            "Not sent: the bytes after the 0x800 bytes of text its header gives (t_size).\n"
            "Started.\n");
  // null and not 0: not knowing how many bytes follow the text is different from knowing that
  // there are none.
  EXPECT_EQ(json_at(in.result.out, {"trailing_bytes"}), "null");
}

// An ELF file with symbols and debug sections after its segments is read
// only as far as the segments go: 48 MiB of them under a 40 MB limit of
// address space.
TEST_F(CartlinkRun, BytesAfterTheLastSegmentAreNeverRead) {
  // Without a limit that takes effect the run would succeed even if the whole file were read, so
  // the test is skipped there.
  SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  elf_file elf;
  elf.entry = 0x80010000;
  elf.segments = {{1, 0x80010000, pattern(64, 8), 64, std::nullopt}};
  bytes file = elf_bytes(elf);
  // 48 << 20 is 48 MiB, by itself more than the 40000 KiB of the limit, so holding or mapping the
  // whole file would fail.
  file.resize(file.size() + (48u << 20), 0x5A);
  put("debug.elf", file);
  tool_outcome o = run("/bin/sh", {"-c", "ulimit -v 40000; exec \"$0\" run debug.elf", cartlink});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.log,
            (strings{"wake", "mode 48", "wake", "write 80010000+64 checksum ok", "exec 80010000"}));
}

// Memory for the program that cannot be had is one line and a failure, not
// an abort: under the smallest limit of address space that runs a small
// program, plus 1 MB, a 1.9 MiB one from a pipe cannot be read.
TEST_F(CartlinkRun, NoMemoryForTheProgramIsOneLine) {
  SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  put("small.exe", psx_exe(0x80010000, 0x80010000, pattern(0x800, 1)));
  // 0x1E0000 bytes from 0x80010000 end right below 0x801F0000, where the reflash tool starts. The
  // program would fit in the PSX, so a refusal has to come from the memory on this side.
  put("large.exe", psx_exe(0x80010000, 0x80010000, pattern(0x1E0000, 2)));
  // Runs a shell command under a limit given in KiB. What the shell starts inherits the limit, cat
  // included. The path of cartlink after the -c text becomes $0 in the command.
  const auto under = [&](int kilobytes, const std::string &command) {
    return run("/bin/sh",
               {"-c", "ulimit -v " + std::to_string(kilobytes) + "; " + command, cartlink});
  };
  // What cartlink needs depends on how it and its libraries are built, so the limit is found by
  // trial: 4000, 5000 and so on, up to the first at which small.exe runs. 0 stands for none found,
  // which the ASSERT below catches.
  int limit = 0;
  for (int kilobytes = 4000; kilobytes <= 64000 && limit == 0; kilobytes += 1000)
    if (under(kilobytes, "exec \"$0\" run small.exe").result.status == 0) limit = kilobytes;
  ASSERT_NE(limit, 0) << "cartlink does not run under 64 MB of address space";

  // This leaves 1000 KiB more than the limit found, while the text alone takes 0x1E0000 bytes, or
  // 1920 KiB. A pipe cannot be mapped, so the bytes have to be read into memory.
  tool_outcome o = under(limit + 1000, "cat large.exe | \"$0\" run -");
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err, "Cannot run -: not enough memory to read it.\n");
  EXPECT_EQ(o.log, strings{});
}

// An ELF header with its program header table at its usual place, for the
// cases that bend one field of it.
bytes elf_with(void (*bend)(bytes &)) {
  elf_file elf;
  elf.entry = 0x80010000;
  // One segment of 16 bytes keeps the file easy to reckon with: 52 bytes of ELF header, 32 of
  // program header, then the segment's bytes at offset 84 (0x54), 100 in all.
  elf.segments = {{1, 0x80010000, pattern(16, 1), 16, std::nullopt}};
  bytes b = elf_bytes(elf);
  // The cases below change byte 42 (the low byte of e_phentsize), 44 (e_phnum) or 52 + 20 (p_memsz
  // of segment 0), or shorten the file. bend is a plain function pointer, so the lambdas passed
  // cannot capture anything.
  bend(b);
  return b;
}

// A file cartlink run refuses, and why.
struct refused_file {
  const char *file;
  // Empty for missing.exe, which the tests leave unwritten so that opening it fails.
  bytes contents;
  const char *err;
};

// The files refused before the port is touched, each with its reason.
std::vector<refused_file> refused_files() {
  const auto elf_of = [](uint32_t entry, std::vector<elf_segment> segments) {
    elf_file elf;
    elf.entry = entry;
    elf.segments = std::move(segments);
    return elf_bytes(elf);
  };
  // The first five get one changed field each, and empty gets none. They are given no segments
  // either, so those five also show that the header is checked before the tool looks for something
  // to load.
  elf_file big_endian, arm, shared, relocatable, core, empty;
  // Values of the ELF standard: byte order 2 is big-endian, machine 40 is ARM, and types 3, 1 and
  // 4 are ET_DYN, ET_REL and ET_CORE.
  big_endian.byte_order = 2;
  arm.machine = 40;
  shared.type = 3;
  relocatable.type = 1;
  core.type = 4;
  // The entry point is the first address of the memfill range. The file has no bytes for that
  // range, so the address counts as outside the program.
  bytes exe_entry_in_memfill = psx_exe(0x80020000, 0x80010000, pattern(0x800, 2));
  put32(exe_entry_in_memfill, 0x28, 0x80020000);
  put32(exe_entry_in_memfill, 0x2C, 0x100);
  // 0x80010800 + 0x3FF800 = 0x80410000, beyond the end of RAM at 0x80200000. The range is checked
  // even though a run without --zero-bss would not send it.
  bytes exe_memfill_past_ram = psx_exe(0x80010000, 0x80010000, pattern(0x800, 2));
  put32(exe_memfill_past_ram, 0x28, 0x80010800);
  put32(exe_memfill_past_ram, 0x2C, 0x3FF800);
  bytes exe_no_size = psx_exe(0x80010000, 0x80010000, pattern(0x800, 2));
  put32(exe_no_size, 0x1C, 0);
  bytes exe_short = psx_exe(0x80010000, 0x80010000, pattern(300, 2));
  put32(exe_short, 0x1C, 0x800);
  // The header claims as much as exe_huge has, but the file holds 0x800 bytes of text, and being
  // cut short is what gets reported. exe_huge is complete, 2048 + 0x300000 = 3147776 bytes, and so
  // meets the limit of 2359296.
  bytes exe_huge_size = psx_exe(0x80010000, 0x80010000, pattern(0x800, 2));
  put32(exe_huge_size, 0x1C, 0x300000);
  bytes exe_huge = psx_exe(0x80010000, 0x80010000, bytes(0x300000, 1));
  bytes exe_cut_header = psx_exe(0x80010000, 0x80010000, {});
  exe_cut_header.resize(1000);

  // Ranges are compared by the RAM they reach, not by number: 0x00010030 and 0xa0000000 are other
  // views of the RAM at 0x80010030 and 0x80000000, so same-ram.elf overlaps itself and
  // kernel-bss.elf reaches the kernel. An entry point has to lie where a segment runs and has
  // bytes from the file: in entry-in-bss.elf those end at 0x8010000f, before 0x8010003c. The
  // messages that mention --force mark the refusals it lifts.
  return {
      {"text.txt",
       {'h', 'e', 'l', 'l', 'o'},
       "Cannot run text.txt: it is neither a PS-X EXE nor an ELF executable (raw bytes go to "
       "memory with cartlink put FILE ADDRESS).\n"},
      {"cut-header.exe", exe_cut_header,
       "Cannot run cut-header.exe: its PS-X EXE header is cut short: the file holds 1000 of its "
       "2048 bytes.\n"},
      {"no-size.exe", exe_no_size,
       "Cannot run no-size.exe: the PS-X EXE is empty: its header's text size (t_size, at 0x1c) "
       "is 0.\n"},
      {"short.exe", exe_short,
       "Cannot run short.exe: the PS-X EXE is cut short: its header's text size (t_size) is 0x800 "
       "bytes, the file holds 300 after the header.\n"},
      {"huge-size.exe", exe_huge_size,
       "Cannot run huge-size.exe: the PS-X EXE is cut short: its header's text size (t_size) is "
       "0x300000 bytes, the file holds 2048 after the header.\n"},
      {"huge.exe", exe_huge,
       "Cannot run huge.exe: its header's text size (t_size) is 0x300000: it needs the first "
       "3147776 bytes of the file, more than a program can be (2 MiB of RAM and its headers, "
       "2359296 bytes).\n"},
      {"rom-entry.exe", psx_exe(0xBFC00000, 0x80010000, pattern(0x800, 2)),
       "Cannot run rom-entry.exe: the entry point 0xbfc00000 is outside the program (the text "
       "runs at 0x80010000 to 0x800107ff; --force starts it all the same).\n"},
      {"over-tool.exe", psx_exe(0x801EFF00, 0x801EFF00, pattern(0x200, 5)),
       "Cannot run over-tool.exe: the load range 0x801eff00 to 0x801f00ff overlaps the reflash "
       "tool at 0x801f0000 to 0x801fffff (--force loads it all the same).\n"},
      {"past-ram.exe", psx_exe(0x801FFF00, 0x80200000, pattern(0x10, 5)),
       "Cannot run past-ram.exe: the load range 0x80200000 to 0x8020000f is not inside the 2 MiB "
       "of main RAM.\n"},
      {"cut-header.elf", bytes{0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0},
       "Cannot run cut-header.elf: its ELF header is cut short: the file holds 10 of its 52 "
       "bytes.\n"},
      {"be.elf", elf_bytes(big_endian),
       "Cannot run be.elf: it is an ELF file, but not a 32-bit little-endian one.\n"},
      {"arm.elf", elf_bytes(arm), "Cannot run arm.elf: it is an ELF file, but not for MIPS.\n"},
      {"pie.elf", elf_bytes(shared),
       "Cannot run pie.elf: it is a position-independent executable (ELF type ET_DYN), which "
       "cannot be loaded at fixed addresses; link it with -static -no-pie and a linker script (or "
       "-Wl,-Ttext-segment=ADDRESS) that places it in PSX RAM.\n"},
      {"object.o", elf_bytes(relocatable),
       "Cannot run object.o: it is a relocatable object file (ELF type ET_REL), not a linked "
       "program; link it with -static -no-pie and a linker script (or -Wl,-Ttext-segment=ADDRESS) "
       "that places it in PSX RAM.\n"},
      {"core.elf", elf_bytes(core),
       "Cannot run core.elf: it is an ELF file, but not an executable.\n"},
      {"empty.elf", elf_bytes(empty), "Cannot run empty.elf: the ELF file has nothing to load.\n"},
      {"entry16.elf", elf_with([](bytes &b) { b[42] = 16; }),
       "Cannot run entry16.elf: its ELF program headers are 16 bytes each, not the 32 of a 32-bit "
       "ELF file.\n"},
      {"table-past.elf", elf_with([](bytes &b) { b[44] = 9; }),
       "Cannot run table-past.elf: its ELF program headers run past the end of the file.\n"},
      {"filesz.elf", elf_with([](bytes &b) { b[52 + 20] = 8; }),
       "Cannot run filesz.elf: segment 0 has more bytes in the file (p_filesz 0x10) than in "
       "memory (p_memsz 0x8).\n"},
      {"cut.elf", elf_with([](bytes &b) { b.resize(b.size() - 4); }),
       "Cannot run cut.elf: segment 0's bytes (16 at offset 0x54) run past the end of the file "
       "(96 bytes).\n"},
      {"stray.elf",
       elf_of(0x80010000, {{1, 0x00400000, pattern(0x16c, 1), 0x16c, std::nullopt},
                           {1, 0x80010000, pattern(0x50, 1), 0x50, std::nullopt}}),
       "Cannot run stray.elf: segment 0's load range 0x00400000 to 0x0040016b (364 bytes) is not "
       "inside the 2 MiB of main RAM: the toolchain's default linker script places its first "
       "segment at 0x00400000; link with -Wl,-Ttext-segment=ADDRESS in place of -Ttext, or with a "
       "linker script that places every section in PSX RAM.\n"},
      {"over-tool.elf",
       elf_of(0x80010000, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                           {1, 0x801FFF00, pattern(0x10, 1), 0x10, std::nullopt}}),
       "Cannot run over-tool.elf: segment 1's load range 0x801fff00 to 0x801fff0f (16 bytes) "
       "overlaps the reflash tool at 0x801f0000 to 0x801fffff (--force loads it all the same).\n"},
      {"same-ram.elf",
       elf_of(0x80010000, {{1, 0x80010000, pattern(0x40, 1), 0x40, std::nullopt},
                           {1, 0x00010030, pattern(0x10, 1), 0x10, std::nullopt}}),
       "Cannot run same-ram.elf: segment 0's load range 0x80010000 to 0x8001003f and segment 1's "
       "load range 0x00010030 to 0x0001003f land on the same RAM.\n"},
      {"entry0.elf",
       elf_of(0, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                  {1, 0x80100000, pattern(0x10, 1), 0x40, 0x80020000}}),
       "Cannot run entry0.elf: the entry point 0x00000000 is outside the program (segment 0 runs "
       "at 0x80010000 to 0x8001000f, segment 1 runs at 0x80100000 to 0x8010000f; --force starts "
       "it all the same).\n"},
      {"entry-in-bss.elf",
       elf_of(0x8010003C, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                           {1, 0x80100000, pattern(0x10, 1), 0x40, 0x80020000}}),
       "Cannot run entry-in-bss.elf: the entry point 0x8010003c lies in segment 1's BSS "
       "0x80100010 to 0x8010003f, which the file gives no bytes (--force starts it all the "
       "same).\n"},
      {"bss-only.elf", elf_of(0x80010000, {{1, 0x80010000, {}, 0x100, std::nullopt}}),
       "Cannot run bss-only.elf: the entry point 0x80010000 lies in segment 0's BSS 0x80010000 "
       "to 0x800100ff, which the file gives no bytes (--force starts it all the same).\n"},
      {"entry-in-memfill.exe", exe_entry_in_memfill,
       "Cannot run entry-in-memfill.exe: the entry point 0x80020000 is outside the program (the "
       "text runs at 0x80010000 to 0x800107ff; --force starts it all the same).\n"},
      {"unaligned.elf", elf_of(0x80010002, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt}}),
       "Cannot run unaligned.elf: the entry point 0x80010002 is not a multiple of 4: the R3000 "
       "takes an address error there (--force starts it all the same).\n"},
      {"wraps.elf",
       elf_of(0x80010000, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                           {1, 0xFFFFFF00, {}, 0x200, 0x80020000}}),
       "Cannot run wraps.elf: segment 1's p_memsz 0x200 from p_vaddr 0xffffff00 runs past "
       "0xffffffff.\n"},
      {"bss-past-ram.elf",
       elf_of(0x80100000, {{1, 0x80100000, pattern(0x10, 1), 0x200000, std::nullopt}}),
       "Cannot run bss-past-ram.elf: segment 0's BSS 0x80100010 to 0x802fffff (2097136 bytes) is "
       "not inside the 2 MiB of main RAM.\n"},
      {"memfill-past-ram.exe", exe_memfill_past_ram,
       "Cannot run memfill-past-ram.exe: the memfill range 0x80010800 to 0x8040ffff (4192256 "
       "bytes) is not inside the 2 MiB of main RAM.\n"},
      {"kernel.exe", psx_exe(0x8000F800, 0x8000F800, pattern(0x1000, 5)),
       "Cannot run kernel.exe: the load range 0x8000f800 to 0x800107ff overlaps the kernel's RAM "
       "at 0x80000000 to 0x8000ffff (exception vectors and BIOS data) (--force loads it all the "
       "same).\n"},
      {"kernel-bss.elf",
       elf_of(0x80010000, {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                           {1, 0xA0000000, {}, 0x100, std::nullopt}}),
       "Cannot run kernel-bss.elf: segment 1's BSS 0xa0000000 to 0xa00000ff (256 bytes) overlaps "
       "the kernel's RAM at 0xa0000000 to 0xa000ffff (exception vectors and BIOS data) (--force "
       "loads it all the same).\n"},
      {"missing.exe", {}, "Cannot open file [missing.exe]: No such file or directory.\n"},
  };
}

TEST_F(CartlinkRun, FilesThatCannotLoadAreRefusedBeforeThePortIsTouched) {
  for (const refused_file &c : refused_files()) {
    if (std::string(c.file) != "missing.exe") put(c.file, c.contents);
    tool_outcome o = cl({"run", c.file});
    EXPECT_EQ(o.result.status, 1) << c.file;
    EXPECT_EQ(o.result.err, c.err) << c.file;
    EXPECT_EQ(o.log, strings{}) << c.file;
  }
}

// --force starts outside the program, in BSS or off the word, and loads
// over the kernel's RAM and over the reflash tool, which is then gone.
// What cannot be loaded at all it still refuses.
TEST_F(CartlinkRun, ForceLoadsWhatTheChecksOfWhereItRunsRefuse) {
  for (const refused_file &c : refused_files())
    if (std::string(c.file) != "missing.exe") put(c.file, c.contents);
  const struct {
    const char *file;
    const char *exec;
  } forced_cases[] = {{"entry0.elf", "exec 00000000"},
                      {"entry-in-bss.elf", "exec 8010003c"},
                      {"unaligned.elf", "exec 80010002"},
                      {"kernel.exe", "exec 8000f800"},
                      {"kernel-bss.elf", "exec 80010000"}};
  for (const auto &c : forced_cases) {
    tool_outcome o = cl({"run", "--force", c.file});
    EXPECT_EQ(o.result.status, 0) << c.file << ": " << o.result.err;
    EXPECT_EQ(o.log.back(), c.exec) << c.file;
  }
  // Entry 3 is the first after wake, mode 48, wake: the block at the start of the text, which lies
  // in the kernel's RAM.
  EXPECT_EQ(cl({"run", "--force", "kernel.exe"}).log[3], "write 8000f800+256 checksum ok");
  // One range wraps past 0xffffffff and the other two end beyond RAM, so there is no memory that
  // --force could let them use.
  for (const char *file : {"wraps.elf", "bss-past-ram.elf", "memfill-past-ram.exe"}) {
    tool_outcome o = cl({"run", "--force", file});
    EXPECT_EQ(o.result.status, 1) << file;
    EXPECT_EQ(o.log, strings{}) << file;
  }
  // The first 256 bytes end at 0x801effff and the next block lands on the start of the tool. The
  // log ends there without an exec, and the command fails.
  tool_outcome forced = cl({"run", "--force", "over-tool.exe"});
  EXPECT_EQ(forced.log, (strings{"wake", "mode 48", "wake", "write 801eff00+256 checksum ok",
                                 "write 801f0000+256 checksum ok", "reflash tool destroyed"}));
  EXPECT_EQ(forced.result.status, 1);
}

// An ELF file built for more than the R3000 gets one warning line naming
// all that will not run on it, in the text and in JSON, and is loaded.
TEST_F(CartlinkRun, WhatTheR3000CannotRunIsNamedInOneWarningLine) {
  bytes abiflags(24, 0);
  abiflags[7] = 1;  // fp_abi: double-precision hard float
  // The same 24 bytes with fp_abi 3, which is soft float: such code needs no floating-point unit
  // and brings no warning.
  bytes soft_float = abiflags;
  soft_float[7] = 3;
  const elf_segment text = {1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt};
  // Type 7 is PT_TLS. It lies inside the text's range and is not loaded by itself, so it neither
  // counts as an overlap nor adds to the 16 bytes sent.
  const elf_segment tls = {7, 0x80010008, pattern(4, 1), 0x10, std::nullopt};
  const struct {
    // The top four bits are the architecture: 0 is MIPS I, 1 MIPS II, 5 MIPS32 and 7 MIPS32
    // release 2, while 15 is reported by its number. Of the low bits, 0x4 is CPIC and 0x2 is PIC;
    // with both set, as in 0x6, PIC alone is named.
    uint32_t flags;
    // Segments added after the text. Type 0x70000003 is PT_MIPS_ABIFLAGS, whose bytes tell the
    // floating-point ABI.
    std::vector<elf_segment> more;
    std::string lacks;  // "": no warning
  } cases[] = {
      {0x00000000, {}, ""},
      {0x10000000, {}, "MIPS II instructions (e_flags)"},
      {0x70000000, {}, "MIPS32 release 2 instructions (e_flags)"},
      {0xF0000000, {}, "instructions of EF_MIPS_ARCH 15 (e_flags)"},
      {0,
       {{0x70000003, 0x80020000, abiflags, 24, std::nullopt}},
       "hard-float code (.MIPS.abiflags)"},
      {0, {{0x70000003, 0x80020000, soft_float, 24, std::nullopt}}, ""},
      {0, {tls}, "thread-local storage (PT_TLS)"},
      {0x4, {}, "abicalls code (EF_MIPS_CPIC)"},
      {0x6, {}, "position-independent code (EF_MIPS_PIC)"},
      {0x50000004,
       {tls, {0x70000003, 0x80020000, abiflags, 24, std::nullopt}},
       "MIPS32 instructions (e_flags), hard-float code (.MIPS.abiflags), thread-local storage "
       "(PT_TLS) and abicalls code (EF_MIPS_CPIC)"},
  };
  for (const auto &c : cases) {
    elf_file elf;
    elf.entry = 0x80010000;
    elf.flags = c.flags;
    elf.segments = {text};
    elf.segments.insert(elf.segments.end(), c.more.begin(), c.more.end());
    put("p.elf", elf_bytes(elf));
    const std::string warning =
        c.lacks.empty()
            ? ""
            : "Warning: p.elf is built with what the PSX's R3000 (MIPS I) cannot run: " + c.lacks +
                  ".";
    tool_outcome o = cl({"--json", "run", "p.elf"});
    EXPECT_EQ(o.result.status, 0) << c.lacks << ": " << o.result.err;
    EXPECT_EQ(o.result.err, (warning.empty() ? "" : warning + "\n") +
                                "Loading p.elf (ELF): 16 bytes at 0x80010000, start at "
                                "0x80010000.\nStarted.\n")
        << c.lacks;
    // The same sentence without the newline, as one string in an array. With nothing to warn of
    // the array is empty, not null.
    EXPECT_EQ(json_at(o.result.out, {"warnings"}), warning.empty() ? "[]" : "[\"" + warning + "\"]")
        << c.lacks;
    EXPECT_EQ(o.log.back(), "exec 80010000") << c.lacks;
  }
}

// The entry point may lie anywhere in the bytes a segment runs from, and in
// an overlay that runs elsewhere than it is loaded.
TEST_F(CartlinkRun, TheEntryPointMayLieAnywhereTheProgramRuns) {
  // In the overlay_program's first overlay's BSS, but in the second's bytes.
  put("overlays.elf", elf_bytes([] {
        elf_file elf = overlay_program();
        // The first overlay is cut to 4 bytes below but keeps its 64 bytes of memory, so
        // 0x80100008 lies in its BSS. The second overlay has 16 bytes from the same run address
        // and covers it. One segment with bytes there is enough.
        elf.entry = 0x80100008;
        elf.segments[1].bytes.resize(4);
        return elf;
      }()));
  tool_outcome overlays = cl({"run", "overlays.elf"});
  EXPECT_EQ(overlays.result.status, 0) << overlays.result.err;
  EXPECT_EQ(overlays.log.back(), "exec 80100008");
  // The first and the last word of the overlay's 16 bytes, and the last word of the text. The word
  // after 0x8010000C would lie in the overlay's BSS and need --force.
  for (uint32_t entry : {0x80100000u, 0x8010000Cu, 0x8001000Cu}) {
    elf_file elf;
    elf.entry = entry;
    elf.segments = {{1, 0x80010000, pattern(0x10, 1), 0x10, std::nullopt},
                    {1, 0x80100000, pattern(0x10, 1), 0x40, 0x80020000}};
    put("p.elf", elf_bytes(elf));
    tool_outcome o = cl({"run", "p.elf"});
    EXPECT_EQ(o.result.status, 0) << o.result.err;
    // exec gets the entry point as the file gives it, a run address, although the overlay's bytes
    // were sent to 0x80020000.
    EXPECT_EQ(o.log.back(), line("exec %08x", entry));
  }
}

// A program of BSS alone (code that is there already, say) sends nothing
// and is started with --force.
TEST_F(CartlinkRun, AProgramOfBssAloneIsStartedWithNothingSent) {
  // The same program as bss-only.elf, which is refused without --force because its entry point
  // lies in BSS.
  elf_file elf;
  elf.entry = 0x80010000;
  elf.segments = {{1, 0x80010000, {}, 0x100, std::nullopt}};
  put("bss.elf", elf_bytes(elf));
  tool_outcome o = cl({"run", "--force", "bss.elf"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.err,
            "Loading bss.elf (ELF): nothing to send, start at 0x80010000.\nStarted.\n");
  EXPECT_EQ(o.log, (strings{"wake", "mode 48", "wake", "exec 80010000"}));
  tool_outcome j = cl({"--json", "run", "--force", "bss.elf"});
  // With no range sent there is no first address, hence null. The 0x100 bytes of BSS all count as
  // left to the program.
  EXPECT_EQ(json_at(j.result.out, {"address"}), "null");
  EXPECT_EQ(json_at(j.result.out, {"bss_left"}), "256");
}

// A program started by run takes the reflash tool's place: a second run
// in the same session is refused, and says how to get the tool back; with
// cartsim's --after-exec reflash the cartridge returns to it, for a
// load-and-run loop.
TEST_F(CartlinkRun, ASecondRunSaysHowToGetBackToTheReflashTool) {
  put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x100, 2)));
  process_options twice;
  // Runs cartlink twice in one session of the emulator with the same arguments, the first time
  // with -q. The && lets the second start once the first has succeeded, and exec makes its status
  // the one the test sees.
  twice.tool_shell = "\"$0\" -q \"$@\" && exec \"$0\" \"$@\"";
  tool_outcome o = run(cartlink, {"run", "prog.exe"}, {}, twice);
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err,
            "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x02 "
            "(game). Restart the PSX into the reflash tool as the cartridge's manual says (with "
            "cartsim: --after-exec reflash, or a new cartsim run).\n");

  // With this option the cartridge is back in the reflash tool's mode after the first exec, so the
  // second run passes the mode check and the log holds one exec for each run.
  tool_outcome loop = run(cartlink, {"run", "prog.exe"}, {"--after-exec", "reflash"}, twice);
  EXPECT_EQ(loop.result.status, 0) << loop.result.err;
  EXPECT_EQ(std::count(loop.log.begin(), loop.log.end(), "exec 80010000"), 2) << loop.result.err;
}

}  // namespace
