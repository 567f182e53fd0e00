// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink run --console and cartlink console with real PSX programs, built
// here by the MIPS cross toolchain with share/cartlink/cartlink_console.h and
// run by cartsim's CPU (--cpu on): what the program prints arrives on
// stdout, its exit code is the tool's status, and what cartsim saw of the
// program is in its log and state directory. Skipped where the toolchain
// is not installed.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mips_toolchain.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

// Starting options for the cartsim runs in ConsoleRun. A test that needs more copies the list and
// appends to the copy, since this one is shared and const.
const strings CPU = {"--cpu", "on"};

// Exit code 7 cannot be confused with the statuses cartlink itself gives in these tests (0, 1, 2,
// 124, 130). The format must stay the same as the one in hello_output(), which is the reference it
// is compared with.
const char HELLO[] = R"(
#include "cartlink_console.h"
void start(void) {
  cartlink_print("hello from the PSX\n");
  for (int i = 1; i <= 3; ++i)
    cartlink_printf("line %d of %d: %s %x %05d|%-3c|%3s|%%\n", i, 3, "ok", 0xbeef * i, -i, 'a' + i,
                    "z");
  cartlink_exit(7);
}
)";

std::string hello_output() {
  std::string out = "hello from the PSX\n";
  for (int i = 1; i <= 3; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "line %d of %d: %s %x %05d|%-3c|%3s|%%\n", i, 3, "ok",
                  0xbeef * i, -i, 'a' + i, "z");
    out += line;
  }
  return out;
}

// 64 KiB in lines of 64 bytes, far more than the ring holds.
const char BURST[] = R"(
#include "cartlink_console.h"
void start(void) {
  for (unsigned i = 0; i < 1024; ++i) cartlink_printf("%05u %057u\n", i, i * 2654435761u);
  cartlink_exit(0);
}
)";

// Must format as BURST does. Each line is 5 digits, a space, 57 digits and a newline, 64 bytes, so
// 1024 lines make 65536. The product wraps at 32 bits here as on the PSX, which keeps the numbers
// equal.
std::string burst_output() {
  std::string out;
  for (unsigned i = 0; i < 1024; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%05u %057u\n", i, i * 2654435761u);
    out += line;
  }
  return out;
}

// Prints one line and then never exits, so the console can end only from outside, by its timeout
// or by a signal.
const char ENDLESS[] = R"(
#include "cartlink_console.h"
void start(void) {
  cartlink_print("waiting\n");
  for (;;) cartlink_alive();
}
)";

// Stores a word at 0x80000002, which is no multiple of 4, so the CPU raises an address error and
// cartlink_exit is not reached. The raw string needs its own delimiter c, because the )" after
// 2(%1) in the assembly would close a plain one.
const char MISALIGNED_STORE[] = R"c(
#include "cartlink_console.h"
void start(void) {
  cartlink_print("before\n");
  __asm__ volatile("sw %0, 2(%1)" : : "r"(1), "r"(0x80000000u) : "memory");
  cartlink_exit(0);
}
)c";

// Three reads and two writes of the GPU's ports, which answer 0; then the
// program goes on (a store to the ROM stops it, with -DSTOP).
const char IO_PORTS[] = R"(
#include "cartlink_console.h"
void start(void) {
  volatile unsigned *gpu = (volatile unsigned *)0x1F801810;
  const unsigned status = gpu[1] + gpu[1] + gpu[1];
  gpu[0] = 0xE1000000u | status;
  gpu[1] = 0;
  cartlink_printf("status %u\n", status);
#ifdef STOP
  *(volatile unsigned *)0xBF000000 = 0;
#endif
  for (;;) cartlink_alive();
}
)";

// The checksum of what `put` left at 0x80100000, left at 0x80180000.
const char CHECKSUM[] = R"(
#include "cartlink_console.h"
void start(void) {
  const volatile unsigned char *data = (const volatile unsigned char *)0x80100000;
  volatile unsigned *result = (volatile unsigned *)0x80180000;
  unsigned sum = 0;
  for (unsigned i = 0; i < 4096; ++i) sum = sum * 31 + data[i];
  result[0] = sum;
  result[1] = 0x600df00du;
  cartlink_printf("sum %08x\n", sum);
  cartlink_exit(0);
}
)";

// The size is compared first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap to a huge position, and compare would throw instead of giving false.
bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Compiles a PSX program into the test directory, which is also the tools' working directory, so
// tests name their files without a path.
class ConsoleRun : public ToolE2E {
protected:
  // The skip returns before the base class is set up, and gtest then leaves out the test body but
  // still calls TearDown.
  void SetUp() override {
    if (!have_mips_toolchain())
      GTEST_SKIP() << "the MIPS cross toolchain (gcc-mipsel-linux-gnu) is not installed";
    ToolE2E::SetUp();
  }

  // Runs a toolchain command in the test directory. A nonzero status is recorded with the
  // command's stderr, but the test goes on, so later failures may only follow from this one. argv
  // must hold at least the program's name.
  process_result tool(const strings &argv) {
    process_result r = run_cross_tool(argv, dir.string());
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r;
  }

  // Builds NAME.elf from source, with more gcc options.
  void build(const std::string &name, const char *source, const strings &options = {}) {
    put(name + ".c", std::string(source));
    // With -Werror a warning from the console header or the program fails the build, and so the
    // test that asked for it.
    strings argv = {"mipsel-linux-gnu-gcc", "-O2", "-Wall", "-Wextra", "-Werror",
                    "-I" CONSOLE_HEADER_DIR};
    for (const std::string &flag : psx_program_flags()) argv.push_back(flag);
    // The caller's options follow the fixed ones, so theirs count where gcc takes the last of two
    // that conflict.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", name + ".elf", name + ".c"});
    tool(argv);
  }

  // A missing symbol is recorded as a failure and gives address 0, so the caller needs no check of
  // its own but goes on with a useless address.
  uint32_t symbol(const std::string &file, const std::string &name) {
    const std::optional<uint32_t> at = elf_symbol(file, name, dir.string());
    if (!at) ADD_FAILURE() << "no symbol " << name;
    return at.value_or(0);
  }

  // Reads a file cartsim keeps in its state directory, as text. The name is relative to the test
  // directory, as get() wants it.
  std::string state_file(const std::string &name) {
    bytes b = get(".cartsim-state/" + name);
    return std::string(b.begin(), b.end());
  }
};

// Runs the program twice, with batches and with --no-batches. What the user sees and which
// addresses the console touches have to fit the same rules both ways.
TEST_F(ConsoleRun, PrintsWhatTheProgramWritesAndEndsWithItsExitCode) {
  build("hello", HELLO);
  for (const strings &cable : {strings{}, strings{"--no-batches"}}) {
    strings sim = CPU;
    sim.insert(sim.end(), cable.begin(), cable.end());
    tool_outcome o = run("cartlink", {"run", "--console", "hello.elf"}, sim);
    EXPECT_EQ(o.result.status, 7) << o.result.err;
    EXPECT_EQ(o.result.out, hello_output());
    EXPECT_TRUE(ends_with(o.result.err, "Started.\nThe program exited with code 7.\n"))
        << o.result.err;
    EXPECT_EQ(state_file("program.txt").substr(0, 11), "stop ended\n");

    // Once the program runs the console reads its 40-byte header and the
    // ring's new bytes, and writes its read index alone.
    const uint32_t console = symbol("hello.elf", "cartlink_console");
    // The ring's 4096 bytes follow the 0x28-byte header directly. With the console at 0x80010400,
    // say, the ring would go from 0x80010428 up to, but not including, 0x80011428. These numbers
    // have to agree with the layout and default size in cartlink_console.h.
    const uint32_t ring = console + 0x28, ring_end = ring + 4096;
    // Skips the log up to the program's start, since accesses before that are not the console's
    // and may go to other addresses.
    size_t exec = 0;
    while (exec < o.log.size() && o.log[exec].rfind("exec ", 0) != 0) ++exec;
    ASSERT_LT(exec, o.log.size()) << testing::PrintToString(o.log);
    int index_writes = 0;
    for (size_t i = exec + 1; i < o.log.size(); ++i) {
      const std::string &l = o.log[i];
      unsigned at = 0, size = 0;
      char rest[32] = "";
      // Three fields converted means the line has this form, such as "read 80010400+40 ok". The
      // width 31 leaves room in rest for the closing null.
      if (std::sscanf(l.c_str(), "read %8x+%u %31[^\n]", &at, &size, rest) == 3) {
        // A read is either the whole header or a nonempty piece that stays within the ring, so
        // data that wraps past the ring's end has to be fetched in two reads.
        EXPECT_TRUE(
            std::string(rest) == "ok" &&
            ((at == console && size == 0x28) || (at >= ring && size > 0 && at + size <= ring_end)))
            << l;
      } else if (std::sscanf(l.c_str(), "write %8x+%u %31[^\n]", &at, &size, rest) == 3) {
        // The word at offset 0x14 is the read index, the one place the console may write. A write
        // anywhere else could overwrite what the running program owns.
        EXPECT_TRUE(at == console + 0x14 && size == 4 && std::string(rest) == "checksum ok") << l;
        ++index_writes;
      } else {
        // Apart from reads and writes, the log may only tell that the program stopped; any other
        // command after the start fails here.
        EXPECT_EQ(l.rfind("program stopped at ", 0), 0u) << l;
      }
    }
    // Without this the loop would also pass on a log in which the console never gave the program
    // its ring space back.
    EXPECT_GE(index_writes, 1);
  }
}

TEST_F(ConsoleRun, JsonGivesTheExitCodeAndTheOutputSize) {
  build("hello", HELLO);
  tool_outcome o = run("cartlink", {"--json", "run", "--console", "hello.elf"}, CPU);
  EXPECT_EQ(o.result.status, 7) << o.result.err;
  // stdout is the object alone; the program's output goes to stderr.
  const std::string &object = o.result.out;
  // The first newline is also the last character, so the object takes a single line with nothing
  // after it.
  EXPECT_EQ(object.find('\n'), object.size() - 1) << object;
  // Searched as one piece, so that no other message can stand between the start, the program's
  // output and the exit line.
  EXPECT_NE(o.result.err.find("Started.\n" + hello_output() + "The program exited with code 7.\n"),
            std::string::npos)
      << o.result.err;
  char console[64];
  std::snprintf(console, sizeof console, "\"console\": \"0x%08x\"",
                symbol("hello.elf", "cartlink_console"));
  // The size counts the program's bytes alone, not cartlink's messages: 19 for the greeting, then
  // 37, 38 and 38 for the three lines, 132 in all. The second and third are longer because 0xbeef
  // times 2 or 3 has five hex digits.
  for (const std::string &field : {std::string(console), std::string("\"exit_code\": 7"),
                                   "\"output_size\": " + std::to_string(hello_output().size()),
                                   std::string("\"dropped\": 0"), std::string("\"ok\": true")})
    EXPECT_NE(object.find(field), std::string::npos) << field << " in " << object;
}

// The 65536 bytes are sixteen times the default ring, so the program has to wait for room again
// and again.
TEST_F(ConsoleRun, ABurstFasterThanTheCableLosesNothingInWaitMode) {
  build("burst", BURST);
  tool_outcome o = run("cartlink", {"run", "--console", "burst.elf"}, CPU);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  // Compared inside EXPECT_TRUE so that a mismatch reports a size instead of printing two texts of
  // 64 KiB.
  EXPECT_TRUE(o.result.out == burst_output()) << o.result.out.size() << " bytes";
}

// How much gets dropped depends on timing, so the test fixes no number. It checks that printed and
// dropped bytes add up to the 65536 written: 20000 printed would have to go with 45536 dropped.
TEST_F(ConsoleRun, DropModeCountsWhatFoundNoRoom) {
  build("burst", BURST, {"-DCARTLINK_CONSOLE_SIZE=64", "-DCARTLINK_CONSOLE_FLAGS=1u"});
  tool_outcome o = run("cartlink", {"--json", "run", "--console", "burst.elf"}, CPU);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  const std::string &tail = o.result.out;
  const std::string &err = o.result.err;
  // 9 is the length of "Started.\n". With --json the program's output goes to stderr, so
  // everything between that line and the message about dropped bytes is what was printed.
  const size_t started = err.find("Started.\n") + 9, ended = err.find("The program dropped ");
  ASSERT_NE(ended, std::string::npos) << err;
  const size_t printed = ended - started;
  const size_t at = tail.find("\"dropped\": ");
  ASSERT_NE(at, std::string::npos);
  // 11 is the length of the key with its quotes, colon and space; stoul then reads digits up to
  // the first other character.
  const unsigned long dropped = std::stoul(tail.substr(at + 11));
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(printed + dropped, burst_output().size());
  EXPECT_NE(tail.find("\"output_size\": " + std::to_string(printed)), std::string::npos) << tail;
  EXPECT_TRUE(ends_with(o.result.err, "The program dropped " + std::to_string(dropped) +
                                          " bytes of output while the console's ring was full.\n"
                                          "The program exited with code 0.\n"))
      << o.result.err;
}

TEST_F(ConsoleRun, TimeoutEndsAProgramThatNeverExitsWithStatus124) {
  build("endless", ENDLESS);
  tool_outcome o = run("cartlink", {"run", "--console", "--timeout", "0.3", "endless.elf"}, CPU);
  EXPECT_EQ(o.result.status, 124) << o.result.err;
  EXPECT_EQ(o.result.out, "waiting\n");
  EXPECT_TRUE(ends_with(o.result.err, "Started.\nThe program did not exit within 0.3 s.\n"))
      << o.result.err;
  // The timeout ends cartlink's wait, not the program, which cartsim still records as running.
  EXPECT_EQ(state_file("program.txt").substr(0, 8), "running\n");
}

// Ctrl-C ends the console cleanly, with what was printed, once the read
// index of the first output was written back.
TEST_F(ConsoleRun, CtrlCEndsItWithStatus130) {
  build("endless", ENDLESS);
  process_options ctrl_c;
  const std::string log = path(".cartsim-log");
  // Looks at the log afresh on each call. The search for a 4-byte write starts at the exec line,
  // so no write from before the program's start can be taken for the read index. The path is
  // captured by value, so the function does not depend on the local variable.
  ctrl_c.signal_when = [log](pid_t) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t exec = text.find("\nexec ");
    return exec != std::string::npos && text.find("+4 checksum ok", exec) != std::string::npos;
  };
  ctrl_c.signal = SIGINT;
  tool_outcome o = run("cartlink", {"run", "--console", "endless.elf"}, CPU, ctrl_c);
  EXPECT_TRUE(o.result.signal_sent);
  // 128 plus SIGINT's number 2, as a shell reports a command that this signal ended.
  EXPECT_EQ(o.result.status, 130) << o.result.err;
  EXPECT_EQ(o.result.out, "waiting\n");
  EXPECT_TRUE(ends_with(o.result.err, "Started.\nInterrupted.\n")) << o.result.err;
}

TEST_F(ConsoleRun, AnAddressErrorStopsTheProgramAndCartsimSaysWhere) {
  build("misaligned", MISALIGNED_STORE);
  tool_outcome o = run("cartlink", {"run", "--console", "--timeout", "0.3", "misaligned.elf"}, CPU);
  // A stopped program leaves no exit code to find, so the console waits until its timeout, as with
  // a program that runs forever.
  EXPECT_EQ(o.result.status, 124) << o.result.err;
  EXPECT_EQ(o.result.out, "before\n");
  bool logged = false;
  for (const std::string &l : o.log)
    if (l.rfind("program stopped in the block at 800", 0) == 0 &&
        ends_with(l, ": address error on a store"))
      logged = true;
  EXPECT_TRUE(logged) << testing::PrintToString(o.log);
  const std::string program = state_file("program.txt");
  // Only the first digit of the pc is checked, as the rest depends on where gcc put the code. The
  // log line is likewise held to the start of its address.
  EXPECT_EQ(program.substr(0, 23), "stop address-error\npc 8") << program;
  EXPECT_NE(program.find("pc-exact no\n"), std::string::npos) << program;
}

// The I/O ports answer 0 and drop what is written; cartsim counts both in
// its log, after the stop, or at its end while the program still runs.
TEST_F(ConsoleRun, TheIoPortsAnswerZeroAndTheLogCountsThem) {
  // The counts follow from IO_PORTS: gpu[1] is read three times, then gpu[0] and gpu[1] are
  // written once each. The store to the ROM in the STOP build is not among them.
  const std::string io = "program's I/O: 3 reads answered 0, 2 writes ignored";
  for (bool stops : {false, true}) {
    build("io", IO_PORTS, stops ? strings{"-DSTOP"} : strings{});
    tool_outcome o = run("cartlink", {"run", "--console", "--timeout", "0.3", "io.elf"}, CPU);
    EXPECT_EQ(o.result.status, 124) << o.result.err;
    EXPECT_EQ(o.result.out, "status 0\n");
    // Right after the stop's line, or last.
    size_t at = o.log.size() - 1;
    // The bound i + 1 keeps the line after the stop within the log. Should the stop's line be
    // missing, the last line is compared instead.
    if (stops)
      for (size_t i = 0; i + 1 < o.log.size(); ++i)
        if (ends_with(o.log[i], ": wrote to the ROM at bf000000")) at = i + 1;
    // Has to come before the log is indexed: with an empty log, size() - 1 has wrapped round to
    // the largest size_t.
    ASSERT_FALSE(o.log.empty());
    EXPECT_EQ(o.log[at], io) << testing::PrintToString(o.log);
    const std::string program = state_file("program.txt");
    EXPECT_EQ(program.substr(0, stops ? 15 : 8), stops ? "stop rom-write\n" : "running\n");
    EXPECT_NE(program.find("io-reads 3\nio-writes 2\n"), std::string::npos) << program;
  }
}

TEST_F(ConsoleRun, GetSavesWhatTheProgramLeftInRamAfterItExits) {
  build("checksum", CHECKSUM);
  bytes data(4096);
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // i * 7 alone repeats every 256 bytes. Adding i >> 5 raises each following block by 8 (byte 0
    // is 0, byte 256 is 8), so blocks that land in the wrong order change the checksum.
    data[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
    sum = sum * 31 + data[i];
  }
  put("data.bin", data);
  process_options shell;
  // In the script $0 is the tool and $@ its arguments. Both commands run against the same
  // cartridge, so the data put first is still in memory when the program sums it, and && leaves
  // the program out if the put fails.
  shell.tool_shell = "\"$0\" put data.bin 80100000 && exec \"$0\" \"$@\"";
  tool_outcome o =
      run("cartlink", {"run", "--console", "--get", "80180000", "8", "result.bin", "checksum.elf"},
          CPU, shell);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  char line[32];
  std::snprintf(line, sizeof line, "sum %08x\n", sum);
  EXPECT_EQ(o.result.out, line);
  // The two result words as they lie in the PSX's little-endian memory: the sum from its lowest
  // byte up, then 0x600df00d as 0d f0 0d 60.
  const bytes expected = {static_cast<uint8_t>(sum),
                          static_cast<uint8_t>(sum >> 8),
                          static_cast<uint8_t>(sum >> 16),
                          static_cast<uint8_t>(sum >> 24),
                          0x0d,
                          0xf0,
                          0x0d,
                          0x60};
  EXPECT_EQ(get("result.bin"), expected);
  EXPECT_TRUE(ends_with(o.result.err,
                        "Saved 8 bytes from 0x80180000 to result.bin.\n"
                        "The program exited with code 0.\n"))
      << o.result.err;
}

TEST_F(ConsoleRun, ConsoleFindsARunningProgramByItsElfSymbol) {
  build("hello", HELLO);
  process_options shell;
  // The first command starts the program and returns without a console, so the second has to find
  // the ring by itself. Nothing is lost in between, because the 132 bytes fit in the ring.
  shell.tool_shell = "\"$0\" run hello.elf && exec \"$0\" console --elf hello.elf";
  tool_outcome o = run("cartlink", {}, CPU, shell);
  EXPECT_EQ(o.result.status, 7) << o.result.err;
  EXPECT_EQ(o.result.out, hello_output());
}

// --after-exit reflash: the PSX is ready for the next program once one has
// exited; by default it stays in game mode, where run is refused.
TEST_F(ConsoleRun, AfterExitReflashTakesOneProgramAfterAnother) {
  build("hello", HELLO);
  process_options shell;
  // The commands are joined by a semicolon because the first ends with the program's code 7, which
  // && would take for a failure. The script's status is that of the second run.
  shell.tool_shell = "\"$0\" run --console hello.elf; \"$0\" run --console hello.elf";
  strings sim = CPU;
  sim.insert(sim.end(), {"--after-exit", "reflash"});
  tool_outcome o = run("cartlink", {}, sim, shell);
  EXPECT_EQ(o.result.status, 7) << o.result.err;
  EXPECT_EQ(o.result.out, hello_output() + hello_output());

  // The same script without --after-exit: the first program runs as before, and the second is
  // refused with status 1, so the output appears once.
  o = run("cartlink", {}, CPU, shell);
  EXPECT_EQ(o.result.status, 1) << o.result.err;
  EXPECT_EQ(o.result.out, hello_output());
  EXPECT_NE(o.result.err.find("The program exited with code 7.\nThis needs the QNL3 reflash tool "
                              "on the PSX side; the cartridge reports mode 0x02 (game)."),
            std::string::npos)
      << o.result.err;
}

// Checksum errors on blocks of the console's reads are tried again and
// cost nothing; a cable pulled half way leaves what was printed, a true
// start of the output, and says so.
TEST_F(ConsoleRun, FaultsOnTheCableLoseNothingAlreadyPrinted) {
  build("burst", BURST);
  strings sim = CPU;
  sim.insert(sim.end(), {"--faults", "checksum=60:61:90"});
  tool_outcome o = run("cartlink", {"--json", "run", "--console", "burst.elf"}, sim);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  // The tries are told on stderr among the program's output there (--json).
  std::istringstream err(o.result.err);
  // Sorts the lines into cartlink's reports of failed tries and all the rest. With the reports
  // taken out, the burst has to be found in one piece; getline drops the newline, so it is put
  // back.
  std::string output, tries;
  for (std::string l; std::getline(err, l);)
    (l.rfind("Block at ", 0) == 0 ? tries : output) += l + "\n";
  EXPECT_NE(output.find("Started.\n" + burst_output() + "The program exited"), std::string::npos);
  EXPECT_NE(tries.find(" with a wrong checksum.\n"), std::string::npos) << tries;
  EXPECT_NE(o.result.out.find("\"failed_tries\": [{"), std::string::npos) << o.result.out;

  sim = CPU;
  sim.insert(sim.end(), {"--faults", "hangup=20000"});
  o = run("cartlink", {"run", "--console", "burst.elf"}, sim);
  EXPECT_EQ(o.result.status, 1) << o.result.err;
  const std::string full = burst_output();
  EXPECT_LT(o.result.out.size(), full.size());
  // Compares just as many bytes as arrived, so the output must be a true beginning of the burst,
  // with no gap or stray byte before the break. The size check above shows that the run was really
  // cut short.
  EXPECT_TRUE(full.compare(0, o.result.out.size(), o.result.out) == 0);
  EXPECT_NE(o.result.err.find("The link broke off while "), std::string::npos) << o.result.err;
}

// The header builds without warnings for the R3000 at each level of
// optimisation gcc is used with, and needs no C library (no memcpy or
// strlen of gcc's making).
TEST_F(ConsoleRun, TheHeaderBuildsCleanAtEveryOptimisation) {
  // Compiled but never run, so the values do not matter, only that their types suit the
  // conversions. %*d takes two arguments, the width 3 and the value 9, and __SIZE_TYPE__ gives the
  // type for %zu without a C library header.
  const char source[] = R"(
#include "cartlink_console.h"
void start(void) {
  cartlink_console_drop(1);
  cartlink_console_drop(0);
  cartlink_putc('x');
  cartlink_print("text");
  cartlink_write("abc", 3);
  cartlink_alive();
  cartlink_printf("%d %i %u %x %X %o %c %s %p %% %-5d %05x %*d %ld %hd %zu", -1, 2, 3u, 4u, 5u,
                  6u, 'c', "s", (void *)0, 7, 8u, 3, 9, 10L, (short)11, (__SIZE_TYPE__)12);
  cartlink_exit(1);
}
)";
  put("all.c", std::string(source));
  for (const char *level : {"-O0", "-Os", "-O2"}) {
    // build() always passes -O2, so the command is put together here with the level in its place.
    // Without -c the program is linked as well, which is where a library call added by gcc would
    // come to light.
    strings argv = {"mipsel-linux-gnu-gcc", level, "-Wall", "-Wextra", "-Werror",
                    "-I" CONSOLE_HEADER_DIR};
    for (const std::string &flag : psx_program_flags()) argv.push_back(flag);
    argv.insert(argv.end(), {"-o", "all.elf", "all.c"});
    tool(argv);
  }
}

// What the console's options are refused for, before the port is touched,
// and a file with no console in it.
class ConsoleLine : public ToolE2E {};

// Needs no MIPS toolchain, so it also runs where the ConsoleRun tests are skipped. The a.elf in
// the arguments is never created: those command lines must be refused before the file is opened.
// Status 2 stands for a wrong command line, 1 for an input in which no console can be found.
TEST_F(ConsoleLine, RefusesWhatCannotWork) {
  put("notes.txt", std::string("no ELF file\n"));
  const struct {
    strings args;
    int status;
    std::string err;
  } cases[] = {
      {{"console"},
       2,
       "cartlink: console wants the program's ELF file (--elf FILE) or the console's address "
       "(--at ADDRESS)\n"},
      {{"console", "--elf", "a.elf", "--at", "80010000"},
       2,
       "cartlink: --elf and --at exclude each other\n"},
      {{"run", "--elf", "a.elf", "a.elf"}, 2, "cartlink: --elf belongs to console and gdb only\n"},
      {{"run", "--timeout", "5", "a.elf"},
       2,
       "cartlink: --timeout belongs to console and run --console only\n"},
      {{"get", "--console", "0", "1", "-"}, 2, "cartlink: --console belongs to run only\n"},
      {{"console", "--at", "80010000", "--timeout", "0"},
       2,
       "cartlink: option --timeout wants seconds, a number above 0, not \"0\"\n"},
      {{"console", "--at", "80010000", "--get", "80010000", "10"},
       2,
       "cartlink: option --get wants ADDRESS SIZE FILE\n"},
      {{"console", "--at", "80010000", "--get", "80010000", "10", "-"},
       2,
       "cartlink: --get wants a file to save to, not \"-\" (standard output carries the "
       "program's output)\n"},
      {{"console", "--elf", "notes.txt"},
       1,
       "Cannot find the console in notes.txt: it is no 32-bit little-endian ELF file.\n"},
      {{"run", "--console", "-"},
       1,
       "A program on standard input has no symbols to find its console by: give its address "
       "with --at.\n"},
  };
  for (const auto &c : cases) {
    // No cartridge is behind the port here. As stderr is compared whole, a message about the port
    // next to the refusal would fail the case too.
    process_result r = run_alone("cartlink", c.args, "");
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
