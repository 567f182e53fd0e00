// The six tools, relinked against the fake libieee1284, run end to end
// through the real-port backend and the port table: a port listed by the
// system (or named in CARTLINK_LPTn) with an emulated cartridge on its cable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cartridge_state.h"
#include "run_program.h"

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

namespace {

// The path of a tool in the build's directory of relinked tools, as PARPORT_TOOL_DIR gives it.
std::string tool(const std::string &name) { return std::string(PARPORT_TOOL_DIR) + "/" + name; }

// Gives an empty string for a file that cannot be opened.
std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives no lines for a missing file, so a log that was never written compares equal to an empty
// list.
strings read_lines(const fs::path &path) {
  strings lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps the bytes as they are; a file that exists is replaced.
void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Goes through char, so a byte such as 0xFF may be -1 on the way and turns into 255 again in the
// vector. The braces pick the iterator constructor, since string iterators are not byte values.
std::vector<uint8_t> bytes_of(const fs::path &path) {
  std::string text = read_text(path);
  return {text.begin(), text.end()};
}

const std::string no_modules_hint =
    "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)";

// The library calls of a run that used parport0 from start to end.
const strings clean_run = {"find_ports",     "open parport0 excl", "claim parport0",
                           "free_ports",     "release parport0",   "close parport0"};

class ParportTools : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("parport_tools_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // This fixture has no TearDown, so the files of the last run stay on disk until the same test
    // starts again and clears them here.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  // Starts one tool with dir as the place for its files and for both logs. The logs of an earlier
  // run are not removed here, so a test that reads them after several runs has to delete them in
  // between, as RefusedPortsAreExplained does.
  program_result run(const std::string &name, const strings &args, strings env = {}) {
    strings all = {"CARTLINK_LPT1", "CARTLINK_LPT2", "CARTLINK_LPT3", "CARTLINK_LPT4",
                   "FAKE1284_CALLS=" + (dir / "calls").string(),
                   "FAKE1284_CART_LOG=" + (dir / "cart").string()};
    // The test's entries come after the defaults, because some tests give a value to a
    // CARTLINK_LPT name that the list above holds bare.
    all.insert(all.end(), env.begin(), env.end());
    program_result r = run_program(tool(name), args, all, dir.string());
    EXPECT_FALSE(r.timed_out) << name;
    return r;
  }
  // The libieee1284 calls in the order they were made, with the port and the access mode.
  strings calls() { return read_lines(dir / "calls"); }
  // What the emulated cartridge saw on its cable, one line for each action.
  strings cart_log() { return read_lines(dir / "cart"); }

  fs::path dir;
};

TEST_F(ParportTools, CartverOnTheFirstListedPort) {
  auto r = run("cartver", {});
  EXPECT_EQ(r.out, "0301001a \"cartsim emulated cartridge\"\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The list of ports is freed once the port is claimed, while it is still in use; release and
  // close come at the end.
  EXPECT_EQ(calls(), clean_run);
  // The port is left idle (strobe low) and closed when the tool ends.
  EXPECT_EQ(cart_log(), (strings{"wake", "version", "mode 48", "disconnect data=00"}));
}

TEST_F(ParportTools, DumpramThroughANamedDeviceFileOnLpt2) {
  // The length is hex: 400 is 1024 bytes, so the range ends at 1f0003ff and takes four blocks of
  // 256. The port list has the form name=file@address, and LPT2 is given by its device file, not
  // its name.
  auto r = run("dumpram", {"-p2", "rom.bin", "1f000000", "400"},
               {"CARTLINK_LPT2=parport:/dev/parport1", "FAKE1284_MODE=game",
                "FAKE1284_PORTS=parport0=/dev/parport0@378,parport1=/dev/parport1@278"});
  EXPECT_EQ(r.out, "1f000000 to 1f0003ff > [rom.bin], Using LPT2.\n");
  EXPECT_EQ(r.err, "Done.\n");
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> rom = fresh_rom_image();
  // In this run the ROM is what the cartridge shows at 1f000000, so the dump equals its first
  // 0x400 bytes.
  EXPECT_EQ(bytes_of(dir / "rom.bin"), std::vector<uint8_t>(rom.begin(), rom.begin() + 0x400));
  // parport0 is listed too but never opened.
  EXPECT_EQ(calls(), (strings{"find_ports", "open parport1 excl", "claim parport1", "free_ports",
                              "release parport1", "close parport1"}));
  // The mode is asked before and after the reads, and the cartridge is woken a second time before
  // the first block.
  EXPECT_EQ(cart_log(), (strings{"wake", "mode 02", "wake", "read 1f000000+256 ok",
                                 "read 1f000100+256 ok", "read 1f000200+256 ok",
                                 "read 1f000300+256 ok", "mode 02", "disconnect data=00"}));
}

TEST_F(ParportTools, DumpromReadsTheWholeRom) {
  // The port number is a separate argument here, where the test above writes it as -p2; both forms
  // must work.
  auto r = run("dumprom", {"-p", "1", "image.bin"}, {"CARTLINK_LPT1=parport:parport0"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Reading...\nDone.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bytes_of(dir / "image.bin"), fresh_rom_image());
  EXPECT_EQ(calls(), clean_run);
}

TEST_F(ParportTools, DumpromTakesAnyFinalReplyOfBButNotARefusal) {
  // A non-zero final reply still means the ROM was copied; a refused 'B'
  // leaves the staging area without it, and nothing is saved.
  auto done = run("dumprom", {"image.bin"}, {"FAKE1284_FAULTS=copy-status=05"});
  // The same number, 05, is used in both runs. Here it is the reply after the copy, below the
  // reply that refuses it, so the stage decides and not the value.
  EXPECT_EQ(done.err, "Reading...\nDone.\n");
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(bytes_of(dir / "image.bin"), fresh_rom_image());

  // Another file name, so that image.bin from the run above cannot be taken for this run's output.
  auto refused = run("dumprom", {"other.bin"}, {"FAKE1284_FAULTS=refuse-B=05"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "ROM copy refused (5).\nFailed.(-6)\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "other.bin"));
}

TEST_F(ParportTools, UploadWritesItsBlocks) {
  // 600 bytes make two blocks of 256 and a last one of 88, which is sent at its real length
  // without padding.
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  write_bytes(dir / "data.bin", data);
  auto r = run("upload", {"data.bin", "80010000"}, {"FAKE1284_MODE=game"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Done.\n");
  EXPECT_EQ(r.status, 0);
  // The addresses go up by 0x100 for each block, and the checksum is accepted for all three.
  EXPECT_EQ(cart_log(), (strings{"wake", "mode 02", "wake", "write 80010000+256 checksum ok",
                                 "write 80010100+256 checksum ok", "write 80010200+88 checksum ok",
                                 "mode 02", "disconnect data=00"}));
}

TEST_F(ParportTools, FlashromProgramsThePaddedImage) {
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i ^ 0x5A);
  write_bytes(dir / "new.rom", image);
  // The fake writes the programmed ROM to this file, which lets the test see it after the tool has
  // ended.
  auto r = run("flashrom", {"new.rom"}, {"FAKE1284_ROM_OUT=" + (dir / "programmed").string()});
  EXPECT_EQ(r.out, "");
  // No read is announced: flashrom neither saves the old ROM nor verifies the new one in these
  // messages.
  EXPECT_EQ(r.err, "Sending...\nFlashing...\nDone.\n");
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> expected = image;
  // The 1000 bytes are followed by 523288 bytes of 0xFF, so nothing of the old ROM remains behind
  // the image.
  expected.resize(0x80000, 0xFF);
  EXPECT_EQ(bytes_of(dir / "programmed"), expected);
  EXPECT_EQ(calls(), clean_run);
}

TEST_F(ParportTools, RunexeLoadsAndStarts) {
  // A header of 0x800 bytes and 300 bytes of program, which go over as one block of 256 and one of
  // 44.
  std::vector<uint8_t> exe(0x800 + 300, 0);
  std::copy_n("PS-X EXE", 8, exe.begin());
  // Stores a value with its lowest byte first, so 0x80010010 becomes 10 00 01 80. The caller must
  // leave room for four bytes at the offset, as nothing checks it.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) exe[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The start address at 0x10 and the load address at 0x18 differ by 0x10, so mixing them up would
  // show in the output and in the log. The rest of the header, apart from the magic, stays zero.
  put32(0x10, 0x80010010);
  put32(0x18, 0x80010000);
  for (size_t i = 0x800; i < exe.size(); i++) exe[i] = static_cast<uint8_t>(i);
  write_bytes(dir / "prog.exe", exe);
  auto r = run("runexe", {"prog.exe"});
  EXPECT_EQ(r.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(r.err, "Done.\n");
  EXPECT_EQ(r.status, 0);
  // The blocks go to the load address without the header. After exec there is no further mode
  // query, unlike after an upload; the tool just disconnects.
  EXPECT_EQ(cart_log(), (strings{"wake", "mode 48", "wake", "write 80010000+256 checksum ok",
                                 "write 80010100+44 checksum ok", "exec 80010010",
                                 "disconnect data=00"}));
}

TEST_F(ParportTools, SharedAccessWhenExclusiveIsNotAvailable) {
  // The exclusive open itself fails, so there is nothing to close before the port is opened again
  // as shared.
  auto r = run("cartver", {}, {"FAKE1284_OPEN_EXCL=NOTAVAIL"});
  EXPECT_EQ(r.out, "0301001a \"cartsim emulated cartridge\"\n");
  EXPECT_EQ(calls(), (strings{"find_ports", "open parport0 excl", "open parport0 shared",
                              "claim parport0", "free_ports", "release parport0",
                              "close parport0"}));
}

// A port that cannot be opened: the reason on stderr, then the job finds no
// port. Nothing is left open.
struct refusal_case {
  const char *what;
  // Faults and settings for the fake library, added to the defaults in run().
  strings env;
  // The reason alone; the newline and the line "Connection refused." are added where it is
  // compared.
  std::string reason;
  // The full sequence, which shows that a port opened with success is closed again and that the
  // list is freed at the end.
  strings calls;
};

TEST_F(ParportTools, RefusedPortsAreExplained) {
  // The calls tell which failures lead to a second try. EACCES on open ends the attempt at once. A
  // refused exclusive claim, or missing pin access, closes the port and tries again with shared
  // access before giving up.
  const refusal_case cases[] = {
      {"device file not ours",
       {"FAKE1284_OPEN_EXCL=INIT:EACCES"},
       "LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group "
       "that owns /dev/parport0 (usually lp)",
       {"find_ports", "open parport0 excl", "free_ports"}},
      {"lp holds the port",
       {"FAKE1284_CLAIM_EXCL=SYS:ENXIO", "FAKE1284_CLAIM=SYS:EBUSY"},
       "LPT1: cannot open parport0 (/dev/parport0): port busy or exclusive access refused; "
       "another driver such as lp holds it (unload it with modprobe -r lp)",
       {"find_ports", "open parport0 excl", "claim parport0", "close parport0",
        "open parport0 shared", "claim parport0", "close parport0", "free_ports"}},
      {"no port at all",
       {"FAKE1284_PORTS=none"},
       "LPT1: no parallel port found; " + no_modules_hint,
       {"find_ports", "free_ports"}},
      {"named port not listed",
       {"CARTLINK_LPT1=parport:parport5"},
       "LPT1: cannot open parport5: no such parallel port (the system lists parport0); " +
           no_modules_hint,
       {"find_ports", "free_ports"}},
      {"no pin-level access",
       {"FAKE1284_CAPS=8"},
       "LPT1: cannot open parport0 (/dev/parport0): no register-level access to this port; "
       "load the ppdev module (modprobe ppdev)",
       {"find_ports", "open parport0 excl", "close parport0", "open parport0 shared",
        "claim parport0", "release parport0", "close parport0", "free_ports"}},
  };
  for (const auto &c : cases) {
    // Without this the logs of the case before could mix with those of this one, and the empty
    // cartridge log below would prove nothing.
    fs::remove(dir / "calls");
    fs::remove(dir / "cart");
    auto r = run("cartver", {}, c.env);
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.reason + "\nConnection refused.\n") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;  // cartver fails when its job does
    EXPECT_EQ(calls(), c.calls) << c.what;
    EXPECT_EQ(cart_log(), strings{}) << c.what;  // nothing reached the cable
  }
}

TEST_F(ParportTools, RefusedPortFailsADumpAndLeavesNoFile) {
  // LPT2 stands for the second listed port and the system lists just parport0, so the lookup
  // already fails. The length 100 is hex, 256 bytes, which gives the end address 800100ff.
  auto r = run("dumpram", {"-p2", "out.bin", "80010000", "100"}, {"FAKE1284_OPEN_EXCL=INIT:EACCES"});
  EXPECT_EQ(r.out, "80010000 to 800100ff > [out.bin], Using LPT2.\n");
  EXPECT_EQ(r.err, "LPT2: no parallel port found: the system lists only parport0; " +
                       no_modules_hint + "\nFailed.\n");
  EXPECT_EQ(r.status, 1);
  // A failed dump must not leave an empty or partial file that looks like a result.
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST_F(ParportTools, APortThatDiesEndsAnEndlessWait) {
  // The cartridge would take a billion status reads over 'B'; the port stops
  // answering long before, and the wait without a budget must end.
  auto r = run("dumprom", {"image.bin"}, {"FAKE1284_ROM_TIME=1000000000", "FAKE1284_DIE_AFTER=20000"});
  EXPECT_EQ(r.out, "");
  // The same code, -6, as for a refused copy, but without the line that gives the cartridge's
  // reply, as no reply came.
  EXPECT_EQ(r.err, "Failed.(-6)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "image.bin"));
  // A port that stopped answering is still released and closed, with the same calls as in a run
  // that went well.
  EXPECT_EQ(calls(), clean_run);
}

}  // namespace
