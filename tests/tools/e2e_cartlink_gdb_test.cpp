// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink gdb driven by Debian's gdb-multiarch in batch mode, through
// `target remote | cartlink gdb --stdio` (and once over TCP), against the
// emulated cartridge, on a program built by the MIPS cross toolchain with
// -g: what GDB prints, what cartlink says on stderr, what the cartridge
// logged and what PSX memory holds afterwards. Skipped where gdb-multiarch
// or the toolchain is not installed.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "mips_toolchain.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

// A program whose globals GDB prints by name; once started it counts in
// counter, player.x and table[15].
const char SOURCE[] = R"(struct player {
  int x, y;
  char name[8];
  int lives;
};
volatile struct player player = {3, 4, "ann", 5};
volatile int counter = 7;
volatile short table[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
struct big {
  unsigned char bytes[4096];
} big = {{1, 2, 3}};

void start(void)
{
  for (;;) {
    counter++;
    player.x = counter;
    table[15] = counter;
  }
}
)";

// The program's only function goes first into .text, so start lands exactly at base, which is what
// the entry frame and the load address count on. Discarding sections such as .reginfo keeps the
// linker from placing them itself, where they could shift that layout.
std::string script(const std::string &base) {
  return "ENTRY(start)\nSECTIONS {\n  . = " + base +
         ";\n  .text : { *(.text*) }\n  .rodata : { *(.rodata*) }\n"
         "  .data : { *(.data*) *(.sdata*) }\n  .bss : { *(.sbss*) *(.bss*) *(COMMON) }\n"
         "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.comment) *(.pdr)"
         " *(.gnu.attributes) *(.mdebug*) }\n}\n";
}

// The fixture for all the tests below: SetUp builds prog.elf and prog.bin once per test, gdb()
// runs one batch session against the emulated cartridge, and writes() and printed() pick the facts
// to compare out of the log and GDB's output. Expected addresses come from symbol(), since only
// the base is fixed and the compiler and linker decide the rest.
class CartlinkGdb : public ToolE2E {
protected:
  // GTEST_SKIP returns from SetUp, so a missing tool ends the test before the base class sets
  // anything up or the program is built.
  void SetUp() override {
    if (!have_mips_toolchain())
      GTEST_SKIP() << "the MIPS cross toolchain (gcc-mipsel-linux-gnu) is not installed";
    if (find_in_path("gdb-multiarch").empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    ToolE2E::SetUp();
    build("prog", "0x80010000");
  }

  // A failing command is recorded but does not stop the caller: build goes on to its next step,
  // and the first failure's stderr is the one to read.
  process_result tool(const strings &argv) {
    process_result r = run_cross_tool(argv, dir.string());
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r;
  }

  // NAME.elf linked at base, and NAME.bin, its bytes from base on.
  void build(const std::string &name, const std::string &base) {
    // Building again under the same name overwrites the earlier files. A test can therefore move
    // prog to another base, and symbol() then answers for the new one.
    put(name + ".c", std::string(SOURCE));
    put(name + ".ld", script(base));
    // -g matters here: GDB needs the types from the debug information to print player.lives or
    // table[3].
    strings gcc = {"mipsel-linux-gnu-gcc", "-O1", "-g"};
    const strings flags = psx_program_flags();
    gcc.insert(gcc.end(), flags.begin(), flags.end());
    gcc.insert(gcc.end(), {"-T", name + ".ld", "-o", name + ".elf", name + ".c"});
    tool(gcc);
    // The raw image begins at the lowest address, which is base, so loading NAME.bin there gives
    // the same memory as loading the ELF file. Tests also compare RAM with this image.
    tool({"mipsel-linux-gnu-objcopy", "-O", "binary", name + ".elf", name + ".bin"});
  }

  // Looks the symbol up in prog.elf in the test's folder. A missing one fails the test but yields
  // 0, so callers need no check of their own.
  uint32_t symbol(const std::string &name) {
    const std::optional<uint32_t> at = elf_symbol("prog.elf", name, dir.string());
    if (!at) ADD_FAILURE() << "no symbol " << name;
    return at.value_or(0);
  }

  // gdb-multiarch in batch mode on prog.elf, connected through the pipe
  // to cartlink gdb with options, then the commands.
  tool_outcome gdb(const strings &commands, const std::string &options = "--elf prog.elf",
                   strings sim_options = {"--load", "prog.bin@80010000"},
                   process_options extra = {}) {
    // -nx keeps the user's init files out. The connection is the first command that matters, so
    // everything in commands finds the target connected. In batch mode GDB's exit status follows
    // the last command: the tests that expect 1 all end with one that fails.
    strings args = {
        "-batch", "-nx",
        "-ex",    "set pagination off",
        "-ex",    std::string("target remote | ") + CARTLINK_PROGRAM + " gdb --stdio " + options};
    // Each command gets its own -ex. GDB runs them in order and goes on after one fails, which
    // lets one session check several refusals.
    for (const std::string &c : commands) args.insert(args.end(), {"-ex", c});
    args.push_back("prog.elf");
    // With this variable set, GDB may ask debuginfod servers for debug information and write about
    // it, which would upset the exact comparisons of its output.
    extra.unset_env.push_back("DEBUGINFOD_URLS");
    // Set last, so it replaces any limit the caller put in extra. A session that hangs ends as a
    // failure instead of blocking the suite.
    extra.time_limit_seconds = 30;
    return run(find_in_path("gdb-multiarch"), args, sim_options, extra);
  }

  // Keeps the log lines that start with "write" or "exec" or mention "destroyed". An empty result
  // therefore means that neither a write nor a program start was logged, not just that memory
  // looks the same.
  static strings writes(const tool_outcome &o) {
    strings found;
    for (const std::string &l : o.log)
      if (l.rfind("write", 0) == 0 || l.rfind("exec", 0) == 0 || l.find("destroyed") != l.npos)
        found.push_back(l);
    return found;
  }

  // The values of GDB's "$N = VALUE" lines, in order.
  static std::vector<long> printed(const std::string &out) {
    // For "$1 = 7" the separator is found at index 2, so the number is read from index 5. Other
    // output lines are passed over, but std::stol throws on a value that does not begin with a
    // number, so this suits integer prints only.
    std::vector<long> values;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
      if (size_t eq = l.find(" = "); l.rfind("$", 0) == 0 && eq != std::string::npos)
        values.push_back(std::stol(l.substr(eq + 3)));
    return values;
  }

  // Eight padded digits match GDB's own form of an address here, since addresses in PSX RAM from
  // 0x80000000 up fill all eight anyway.
  static std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
  }
};

// The frame GDB shows on connecting with --elf: pc is the entry point.
const char ENTRY_FRAME[] = "0x80010000 in start ()\n";
// What put says of a write at 0x80200010.
const std::string MIRROR_REASON =
    "reach a mirror of main RAM past its first 2 MiB at 0x80200010, whose bytes land at "
    "0x80000010";

// GDB prints this when the batch ends with the target still connected, so it closes the expected
// output even after a failed command.
const char DETACHED[] = "[Inferior 1 (Remote target) detached]\n";

// The memory is little-endian: the shorts 1 and 2 show up as the word 0x00020001. name holds "ann"
// and five zero bytes, of which GDB prints four and takes the last as the terminator.
TEST_F(CartlinkGdb, PrintsGlobalsStructMembersAndArrayElementsBySymbol) {
  tool_outcome o = gdb({"print counter", "print player.lives", "print table[3]", "print player",
                        "print/x big.bytes[2]", "x/2xw &table", "info registers pc"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  const uint32_t table = symbol("table");
  EXPECT_EQ(o.result.out, std::string(ENTRY_FRAME) +
                              "$1 = 7\n$2 = 5\n$3 = 4\n"
                              "$4 = {x = 3, y = 4, name = \"ann\\000\\000\\000\\000\", lives = 5}\n"
                              "$5 = 0x3\n" +
                              hex(table) + " <table>:\t0x00020001\t0x00040003\n" +
                              "pc: " + hex(symbol("start")) + "\n" + DETACHED);
  EXPECT_EQ(o.result.err, "");
  EXPECT_EQ(writes(o), strings{});
}

// GDB still finds counter, because it reads prog.elf itself. Only cartlink lacks the file, so it
// has no entry point to report as pc.
TEST_F(CartlinkGdb, WithoutAnElfFilePcIsZero) {
  tool_outcome o = gdb({"print counter", "print/x $pc"}, "");
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out, std::string("0x00000000 in ?? ()\n$1 = 7\n$2 = 0x0\n") + DETACHED);
}

TEST_F(CartlinkGdb, SetVarIsWhatCartlinkGetReadsBack) {
  process_options extra;
  // "$0" "$@" stands for GDB and its arguments. After it succeeds, a separate cartlink reads the
  // same cartridge, so the value is checked without GDB's own memory of it. lives is at offset 16:
  // two ints of 4 bytes, then name's 8.
  extra.tool_shell = std::string("\"$0\" \"$@\" && ") + CARTLINK_PROGRAM + " -q get " +
                     hex(symbol("player") + 16) + " 4 lives.bin";
  tool_outcome o = gdb({"set var player.lives = 0x01020309", "print player.lives"},
                       "--elf prog.elf", {"--load", "prog.bin@80010000"}, extra);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out, std::string(ENTRY_FRAME) + "$1 = 16909065\n" + DETACHED);
  // 0x01020309 is 16909065 in decimal and is stored lowest byte first, hence 09 03 02 01.
  EXPECT_EQ(get("lives.bin"), (bytes{0x09, 0x03, 0x02, 0x01}));
  // Exactly one write of four bytes: setting a member must not rewrite the struct around it.
  EXPECT_EQ(writes(o), strings{line("write %08x+4 checksum ok", symbol("player") + 16)});
}

// Neither cartsim nor cartlink is given the program here. Its bytes arrive through GDB's load,
// which also sets pc to the entry point that continue then starts from. The cartridge cannot stop
// the PSX, so the SIGTRAP only hands control back to GDB.
TEST_F(CartlinkGdb, LoadThenContinueStartsTheProgramAtItsEntryPoint) {
  tool_outcome o = gdb({"load", "continue", "print counter"}, "", {});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_NE(o.result.out.find("Start address " + hex(symbol("start"))), std::string::npos)
      << o.result.out;
  EXPECT_NE(o.result.out.find("Program received signal SIGTRAP, Trace/breakpoint trap.\n"),
            std::string::npos)
      << o.result.out;
  const strings w = writes(o);
  ASSERT_FALSE(w.empty());
  // The start must come after the last block is written, or the PSX would run a program that is
  // only partly there.
  EXPECT_EQ(w.back(), line("exec %08x", symbol("start")));
  EXPECT_EQ(o.result.err, "Started the program at " + hex(symbol("start")) + ".\n");
  const bytes image = get("prog.bin");
  // The whole image can be compared because the simulated CPU is not on, so nothing counts in
  // counter, player.x or table[15].
  EXPECT_EQ(ram(0x80010000, image.size()), image);
}

// The program runs on cartsim's CPU while GDB reads its memory: each read
// sees the memory as it is then.
TEST_F(CartlinkGdb, PrintsTheLiveValuesOfARunningProgram) {
  process_options extra;
  // The program is started before GDB connects, and && keeps GDB from running if that start
  // failed.
  extra.tool_shell = std::string(CARTLINK_PROGRAM) + " -q run prog.elf && \"$0\" \"$@\"";
  tool_outcome o = gdb({"print counter", "shell sleep 0.05", "print counter", "print player.x",
                        "print table[15] == 16"},
                       "", {"--cpu", "on"}, extra);
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  const std::vector<long> values = printed(o.result.out);
  // Fatal, unlike most checks here, because the lines below index into values.
  ASSERT_EQ(values.size(), 4u) << o.result.out;
  EXPECT_GT(values[0], 7) << o.result.out;
  EXPECT_GT(values[1], values[0]) << o.result.out;
  // The loop stores counter first and player.x after it, so a read between the two finds player.x
  // one behind. If counter was read as 100, player.x may still be 99 then, but no less.
  EXPECT_GE(values[2], values[1] - 1) << o.result.out;
  // GDB prints 0 for a false comparison: the element no longer holds its initial 16.
  EXPECT_EQ(values[3], 0) << o.result.out;
}

// The counterpart with the CPU on: the program keeps running after GDB has been told of a stop, so
// counter has moved past its initial 7 by the time it is printed.
TEST_F(CartlinkGdb, LoadThenContinueRunsTheProgram) {
  tool_outcome o =
      gdb({"load", "continue", "shell sleep 0.05", "print counter"}, "", {"--cpu", "on"});
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  const std::vector<long> values = printed(o.result.out);
  ASSERT_EQ(values.size(), 1u) << o.result.out;
  EXPECT_GT(values[0], 7) << o.result.out;
  const strings w = writes(o);
  EXPECT_NE(std::find(w.begin(), w.end(), line("exec %08x", symbol("start"))), w.end());
}

// GDB takes the error as a stop and says why on stderr; so does cartlink.
TEST_F(CartlinkGdb, ContinueIsRefusedWhereTheReflashToolDoesNotRun) {
  // These options replace the defaults, so no program is in memory. The entry frame still appears
  // because pc comes from prog.elf.
  tool_outcome o = gdb({"continue"}, "--elf prog.elf", {"--mode", "game"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(writes(o), strings{});
  EXPECT_EQ(o.result.err,
            "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x02 "
            "(game). Restart the PSX into the reflash tool as the cartridge's manual says (with "
            "cartsim: --after-exec reflash, or a new cartsim run).\nCannot start the program at " +
                hex(symbol("start")) + ".\nwarning: Remote failure reply: E02\n");
  EXPECT_EQ(o.result.out,
            std::string(ENTRY_FRAME) + "\nProgram stopped.\n" + ENTRY_FRAME + DETACHED);
}

// GDB accepts the break command and inserts the breakpoint only at continue. A stub that merely
// called breakpoints unsupported would have GDB patch a break instruction into RAM itself, so
// cartlink must answer with an error.
TEST_F(CartlinkGdb, ABreakpointIsRefusedAndNoBreakInstructionIsWritten) {
  tool_outcome o = gdb({"break start", "continue"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_NE(o.result.err.find("cartlink gdb: breakpoints and watchpoints are refused: the "
                              "cartridge cannot stop the PSX.\nWarning:\nCannot insert breakpoint"),
            std::string::npos)
      << o.result.err;
  // This covers exec lines too: the refused breakpoint also keeps the program from being started.
  EXPECT_EQ(writes(o), strings{});
  const bytes image = get("prog.bin");
  EXPECT_EQ(ram(0x80010000, image.size()), image);
}

// GDB shows what monitor commands say on stderr, in batch mode.
const char MONITOR_HELP[] =
    "monitor status          the cartridge's mode and version record\n"
    "monitor rom backup FILE the cartridge ROM to FILE (needs the reflash tool)\n"
    "monitor force on|off    allow the writes that cartlink put refuses (off: the default)\n"
    "monitor help            this list\n";

TEST_F(CartlinkGdb, APulledCableDuringXIsAnErrorAndTheSessionGoesOn) {
  // The cable is pulled after the connection's reads and the first word.
  tool_outcome o = gdb({"x/4xw &table", "monitor help", "print counter"}, "--elf prog.elf",
                       {"--load", "prog.bin@80010000", "--faults", "hangup=140"});
  EXPECT_EQ(o.result.status, 1);
  const uint32_t table = symbol("table");
  EXPECT_EQ(o.result.out,
            std::string(ENTRY_FRAME) + hex(table) + " <table>:\t0x00020001\t" + DETACHED);
  const std::string &err = o.result.err;
  // The first word, at table, was already printed, so both messages must name the next one, four
  // bytes on.
  const size_t broke = err.find("The link broke off while reading the block at " + hex(table + 4));
  const size_t x_failed = err.find("Cannot access memory at address " + hex(table + 4) + "\n");
  const size_t help = err.find(MONITOR_HELP);
  const size_t print_failed =
      err.find("Cannot access memory at address " + hex(symbol("counter")) + "\n");
  // The order checks alone would miss an absent last message: npos is the largest size_t, so help
  // < print_failed would still hold.
  EXPECT_NE(broke, std::string::npos) << err;
  EXPECT_NE(print_failed, std::string::npos) << err;
  EXPECT_LT(broke, x_failed) << err;
  EXPECT_LT(x_failed, help) << err;
  EXPECT_LT(help, print_failed) << err;
}

// Each block is tried again as get tries it; a block whose checksum never
// agrees is an error for GDB, never bytes made up.
TEST_F(CartlinkGdb, ReadsAreTriedAgainAndNeverMadeUp) {
  tool_outcome tried = gdb({"print counter"}, "--elf prog.elf",
                           {"--load", "prog.bin@80010000", "--faults", "checksum=0:1:2"});
  EXPECT_EQ(tried.result.status, 0) << tried.result.err;
  EXPECT_EQ(tried.result.out, std::string(ENTRY_FRAME) + "$1 = 7\n" + DETACHED);
  // One log line for each of the three faults asked for, and the value is still right afterwards.
  EXPECT_EQ(std::count_if(tried.log.begin(), tried.log.end(),
                          [](const std::string &l) { return l.find("bad checksum") != l.npos; }),
            3);

  // Now no block ever passes its checksum. The output has no "$1" line at all: a failed read must
  // not turn into a value.
  tool_outcome failed = gdb({"print counter"}, "--elf prog.elf",
                            {"--load", "prog.bin@80010000", "--faults", "checksum-share=1"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_EQ(failed.result.out, std::string(ENTRY_FRAME) + DETACHED);
  const std::string counter = hex(symbol("counter"));
  EXPECT_NE(failed.result.err.find("Too many checksum errors at " + counter +
                                   ".\nCannot access memory at address " + counter + "\n"),
            std::string::npos)
      << failed.result.err;
}

TEST_F(CartlinkGdb, WritesThatPutRefusesAreRefusedUntilForceIsOn) {
  // One address for each kind of refusal: the reflash tool, the kernel's RAM, and a mirror, where
  // 0x80200010 less 2 MiB is 0x80000010. The mirror is then written with force on and tried again
  // with force off, to show that the switch works both ways.
  tool_outcome o =
      gdb({"set var *(int *)0x801f0010 = 1", "set var *(int *)0x80000100 = 1",
           "set var *(int *)0x80200010 = 1", "monitor force on", "set var *(int *)0x80200010 = 1",
           "monitor force off", "set var *(int *)0x80200010 = 2"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err,
            "Cannot write 4 bytes at 0x801f0010: the byte at 0x801f0010 would overwrite the "
            "reflash tool, which runs at 0x801f0000 to 0x801fffff; monitor force on writes it all "
            "the same.\n"
            "Cannot access memory at address 0x801f0010\n"
            "Cannot write 4 bytes at 0x80000100: the byte at 0x80000100 would overwrite the "
            "kernel's RAM at 0x80000000 to 0x8000ffff (exception vectors and BIOS data); monitor "
            "force on writes it all the same.\n"
            "Cannot access memory at address 0x80000100\n"
            "Cannot write 4 bytes at 0x80200010: the byte at 0x80200010 would " +
                MIRROR_REASON +
                "; monitor force on writes it all the same.\n"
                "Cannot access memory at address 0x80200010\n"
                "Force on: writes that cartlink put refuses go through (the reflash tool, RAM "
                "mirrors, the kernel's RAM).\n"
                "Force off: writes that cartlink put refuses are refused.\n"
                "Cannot write 4 bytes at 0x80200010: the byte at 0x80200010 would " +
                MIRROR_REASON +
                "; monitor force on writes it all the same.\n"
                "Cannot access memory at address 0x80200010\n");
  EXPECT_EQ(o.result.out, std::string(ENTRY_FRAME) + DETACHED);
  // Of five attempted writes only the one made under force reached the cartridge. The last attempt
  // uses the value 2 and leaves no line.
  EXPECT_EQ(writes(o), (strings{"write 80200010+4 checksum ok"}));
}

TEST_F(CartlinkGdb, LoadOfAProgramThatRunWouldRefuseSendsNothing) {
  // Replaces the prog.elf from SetUp with one linked inside the tool's range, which begins at
  // 0x801f0000.
  build("prog", "0x801f8000");  // on the reflash tool
  tool_outcome o = gdb({"load"}, "--elf prog.elf", {});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_NE(o.result.err.find("Cannot load prog.elf: segment "), std::string::npos) << o.result.err;
  // The way past it is GDB's to give: cartlink gdb has no --force.
  EXPECT_NE(o.result.err.find(" overlaps the reflash tool at 0x801f0000 to 0x801fffff; monitor "
                              "force on loads it all the same.\n"),
            std::string::npos)
      << o.result.err;
  // The refusal has to come before the first block, so that no partly loaded program is left
  // behind.
  EXPECT_EQ(writes(o), strings{});
}

TEST_F(CartlinkGdb, MonitorRomBackupSavesTheRomAndReplacesNoFile) {
  put("taken.rom", std::string("mine"));
  // The first name is free and the second is taken, so the session ends on the failing command and
  // GDB exits with 1.
  tool_outcome o = gdb({"monitor rom backup rom.bin", "monitor rom backup taken.rom"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(get("rom.bin"), rom());
  EXPECT_EQ(get("taken.rom"), (bytes{'m', 'i', 'n', 'e'}));
  // Said once, by the monitor's reply that GDB prints.
  const std::string all = o.result.out + o.result.err;
  const size_t saved = all.find("Saved the ROM to rom.bin.\n");
  EXPECT_NE(saved, std::string::npos) << all;
  EXPECT_EQ(all.find("Saved the ROM to rom.bin.\n", saved + 1), std::string::npos) << all;
  EXPECT_NE(o.result.err.find("The ROM was not saved (cartlink's messages say why).\n"),
            std::string::npos)
      << o.result.err;
}

TEST_F(CartlinkGdb, ServesOneClientOverTcp) {
  // The script waits up to about two seconds (200 tries, 10 ms apart) for the port to appear in
  // listen.txt. GDB's shell command opens the second connection while the first is still in use,
  // and cat returns only once cartlink closes it. GDB's status is saved before the server is
  // stopped, then passed on as the script's own.
  process_options extra;
  // cartlink listens on a free port on 127.0.0.1, says which, and serves
  // GDB there until Ctrl-C.
  extra.tool_shell =
      std::string(CARTLINK_PROGRAM) +
      " gdb --listen 0 --elf prog.elf 2>listen.txt & server=$!\n"
      "for i in $(seq 200); do\n"
      "  port=$(sed -n 's/^cartlink gdb: listening on 127.0.0.1:\\([0-9]*\\) .*/\\1/p' "
      "listen.txt)\n"
      "  [ -n \"$port\" ] && break; sleep 0.01\n"
      "done\n"
      "mkdir sub\n"
      "\"$0\" -batch -nx -ex \"target remote 127.0.0.1:$port\" -ex 'print counter' "
      "-ex \"shell bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port && cat <&3 && echo second closed'\" "
      "-ex 'monitor rom backup sub/rom.bin' prog.elf\n"
      "status=$?; kill -INT $server; wait $server; echo \"server $?\"; exit $status";
  // The argument list is empty because the script writes out GDB's arguments itself: it needs the
  // port, which is known only at run time.
  tool_outcome o = run(find_in_path("gdb-multiarch"), {}, {"--load", "prog.bin@80010000"}, extra);
  EXPECT_EQ(o.result.status, 1) << o.result.err;  // the monitor command failed
  // 130 is 128 plus 2, the number of SIGINT: the shell's usual status for a program ended by
  // Ctrl-C.
  EXPECT_EQ(o.result.out,
            std::string(ENTRY_FRAME) + "$1 = 7\nsecond closed\n" + DETACHED + "server 130\n");
  const bytes listen_text = get("listen.txt");
  const std::string said(listen_text.begin(), listen_text.end());
  EXPECT_EQ(said.rfind("cartlink gdb: listening on 127.0.0.1:", 0), 0u) << said;
  EXPECT_NE(said.find("Interrupted.\n"), std::string::npos) << said;
  // A second client, while the first is served, is turned away at once.
  EXPECT_NE(said.find("cartlink gdb: turned away a second GDB client: one at a time.\n"),
            std::string::npos)
      << said;
  // A client over TCP may be anyone who reaches the port: the backup goes
  // to no other folder.
  EXPECT_NE(o.result.err.find("Over a TCP port the backup goes to a file name in cartlink's "
                              "folder, without '/'.\n"),
            std::string::npos)
      << o.result.err;
  // The script made the folder sub beforehand, so a missing folder cannot be why the file is
  // absent.
  EXPECT_FALSE(exists("sub/rom.bin"));
}

}  // namespace
