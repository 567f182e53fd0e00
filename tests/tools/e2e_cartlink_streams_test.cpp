// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's streams: stdout that could not be written (a full
// disk) makes any run a failure, said once; "-" is standard output for the
// data of get and rom backup; a wire trace that could not be written
// completely is said at the end, and the job's result stays its own.
#include "psx_exe.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

const std::string FULL = "No space left on device";
constexpr size_t ROM_SIZE = 0x80000;

struct full_disk_case {
  const char *name;
  strings args;
  strings sim;
  bool in_process;  // the whole ROM moves
  int status;
  std::string err;
};

void PrintTo(const full_disk_case &c, std::ostream *os) { *os << c.name; }

const strings GAME = {"--mode", "game"};

const full_disk_case full_disk_cases[] = {
    {"Status", {"status"}, {}, false, 1, "Write error.\n"},
    {"StatusJson", {"--json", "status"}, {}, false, 1, "Write error.\n"},
    {"Ports", {"ports"}, {}, false, 1, "Write error.\n"},
    {"PortsJson", {"--json", "ports"}, {}, false, 1, "Write error.\n"},
    {"Doctor", {"doctor"}, {}, false, 1, "Write error.\n"},
    {"DoctorJson", {"--json", "doctor"}, {}, false, 1, "Write error.\n"},
    {"Help", {"--help"}, {}, false, 1, "Write error.\n"},
    {"HelpOfACommand", {"help", "rom", "flash"}, {}, false, 1, "Write error.\n"},
    {"Version", {"--version"}, {}, false, 1, "Write error.\n"},
    {"PutJson",
     {"--json", "put", "data.bin", "80010000"},
     GAME,
     false,
     1,
     "Wrote 16 bytes to 0x80010000 (RAM).\nWrite error.\n"},
    {"RunJson", {"--json", "-q", "run", "prog.exe"}, {}, false, 1, "Write error.\n"},
    // The job wrote its data to stdout and says so itself, once.
    {"GetToStandardOutput",
     {"get", "80010000", "10", "-"},
     GAME,
     false,
     1,
     "Cannot write standard output: " + FULL + ".\n"},
    {"RomBackupToStandardOutput",
     {"rom", "backup", "-"},
     {},
     true,
     1,
     "Reading the ROM...\nCannot write the ROM to standard output: " + FULL + ".\n"},
    {"RomInfo", {"rom", "info", "image.bin"}, {}, false, 1, "Write error.\n"},
    {"RomInfoJson", {"--json", "rom", "info", "image.bin"}, {}, false, 1, "Write error.\n"},
    {"RomVerifyJson",
     {"-q", "--json", "rom", "verify", "image.bin"},
     {"--rom", "image.bin"},
     true,
     1,
     "Write error.\n"},
    // A job that failed still says that its JSON was lost.
    {"FailedRunJson",
     {"--json", "run", "missing.exe"},
     {},
     false,
     1,
     "Cannot open file [missing.exe]: No such file or directory.\nWrite error.\n"},
};

class CartlinkToAFullDisk : public ToolE2E, public ::testing::WithParamInterface<full_disk_case> {};

TEST_P(CartlinkToAFullDisk, FailsWithOneLine) {
  const full_disk_case &c = GetParam();
  in_process = c.in_process;
  put("data.bin", pattern(16, 3));
  put("image.bin", std::vector<uint8_t>(ROM_SIZE, 0xFF));
  put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x100, 2)));
  process_options extra;
  extra.out = stream_to::file;
  extra.out_file = "/dev/full";
  tool_outcome o = run("cartlink", c.args, c.sim, extra);
  EXPECT_EQ(o.result.err, c.err);
  EXPECT_EQ(o.result.status, c.status);
  EXPECT_FALSE(exists("-"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CartlinkToAFullDisk, ::testing::ValuesIn(full_disk_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class CartlinkStreams : public ToolE2E {};

// "-" is standard output: the ROM's bytes and nothing else, and no file
// named "-".
TEST_F(CartlinkStreams, RomBackupToStandardOutputWritesTheRomThere) {
  in_process = true;
  const std::vector<uint8_t> image = pattern(ROM_SIZE, 9);
  put("image.bin", image);
  tool_outcome o = run("cartlink", {"--json", "rom", "backup", "-"}, {"--rom", path("image.bin")});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_TRUE(o.result.out == std::string(image.begin(), image.end()))
      << o.result.out.size() << " bytes on stdout";
  EXPECT_EQ(o.result.err, "Reading the ROM...\n");
  EXPECT_EQ(names(), strings{"image.bin"});
}

// "-" on a standard stream that was closed (it is /dev/null then) is no
// stream: the data would vanish, or read as empty. The job fails before the
// cartridge is woken.
TEST_F(CartlinkStreams, DashOnAClosedStreamFailsBeforeThePort) {
  const struct {
    strings args;
    const char *redirect;
    std::string err;
  } cases[] = {
      {{"get", "80010000", "10", "-"},
       ">&-",
       "Cannot write standard output: Bad file descriptor.\n"},
      {{"--json", "get", "80010000", "10", "-"},
       ">&-",
       "Cannot write standard output: Bad file descriptor.\n"},
      {{"rom", "backup", "-"},
       ">&-",
       "Cannot write the ROM to standard output: Bad file descriptor.\n"},
      {{"put", "-", "80010000"}, "<&-", "Cannot open file [-]: Bad file descriptor.\n"},
      {{"run", "-"}, "<&-", "Cannot open file [standard input]: Bad file descriptor.\n"},
  };
  for (const auto &c : cases) {
    process_options extra;
    extra.tool_shell = std::string("exec \"$0\" \"$@\" ") + c.redirect;
    tool_outcome o = run("cartlink", c.args, GAME, extra);
    EXPECT_EQ(o.result.err, c.err) << c.args[0];
    EXPECT_EQ(o.result.status, 1) << c.args[0];
    EXPECT_EQ(o.log, strings{}) << c.args[0];
    EXPECT_EQ(names(), strings{}) << c.args[0];
  }
}

// A closed stdout is /dev/null: the JSON never reaches the cable, and the
// cartridge sees the usual conversation.
TEST_F(CartlinkStreams, AClosedStdoutDoesNotBecomeTheCable) {
  process_options extra;
  extra.tool_shell = "exec \"$0\" \"$@\" >&-";
  tool_outcome o = run("cartlink", {"--json", "status"}, {}, extra);
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.err, "");
  EXPECT_EQ(o.log, (strings{"wake", "mode 48", "version"}));
  EXPECT_EQ(o.disconnect, "disconnect data=00");
}

// A trace that a full disk cut short is one line at the end; the job's
// output and status are its own. The classic tools say it the same way,
// after their closing line.
TEST_F(CartlinkStreams, AnIncompleteTraceIsSaidOnceAtTheEnd) {
  const std::string said =
      "CARTLINK_TRACE: cannot write trace /dev/full: " + FULL + "; the trace is incomplete\n";
  process_options extra;
  extra.env["CARTLINK_TRACE"] = "/dev/full";
  tool_outcome o = run("cartlink", {"status"}, {}, extra);
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out,
            "mode:    0x48 (QNL3 reflash tool)\n"
            "version: 0301001a \"cartsim emulated cartridge\"\n");
  EXPECT_EQ(o.result.err, said);

  put("data.bin", pattern(16, 3));
  tool_outcome classic = run("upload", {"data.bin", "80010000"}, GAME, extra);
  EXPECT_EQ(classic.result.status, 0);
  EXPECT_EQ(classic.result.err, "Done.\n" + said);

  // A trace written in full says nothing.
  extra.env["CARTLINK_TRACE"] = path("t.vcd");
  tool_outcome traced = run("cartlink", {"status"}, {}, extra);
  EXPECT_EQ(traced.result.err, "");
  EXPECT_EQ(traced.result.status, 0);
}

struct message_case {
  const char *name;
  std::string shell;  // runs cartlink as "$0" "$@"; empty: no shell
  strings args;
  strings sim;
  int status;
  std::string err;
};

void PrintTo(const message_case &c, std::ostream *os) { *os << c.name; }

const message_case message_cases[] = {
    // A file that cannot be written or read says why.
    {"BackupIntoAMissingFolder",
     "",
     {"-q", "rom", "backup", "nodir/x.bin"},
     {},
     1,
     "Cannot write the ROM to nodir/x.bin: No such file or directory.\n"},
    {"VerifyAgainstAFolder",
     "",
     {"rom", "verify", "folder"},
     {},
     1,
     "Cannot read folder: Is a directory.\n"},
    {"RunAFolder", "", {"run", "folder"}, {}, 1, "Cannot read folder: Is a directory.\n"},
    {"GetIntoAFolder",
     "",
     {"get", "80010000", "10", "folder"},
     GAME,
     1,
     "Cannot write folder: Is a directory.\n"},
    // Counts of one are one byte.
    {"PutOneByte",
     "",
     {"put", "one.bin", "80010000"},
     GAME,
     0,
     "Wrote 1 byte to 0x80010000 (RAM).\n"},
    {"GetOneByte",
     "",
     {"get", "80010000", "1", "got.bin"},
     GAME,
     0,
     "Saved 1 byte from 0x80010000 to got.bin.\n"},
    {"VerifyOneDifferentByte",
     "",
     {"rom", "verify", "almost.bin"},
     {"--rom", "image.bin"},
     1,
     "Reading the ROM...\nThe ROM differs from almost.bin: first at offset 0x00010, 1 byte in "
     "all.\n"},
    // The last address of memory is one byte, not a range.
    {"PutPastTheLastByte",
     "exec \"$0\" \"$@\" < two.bin",
     {"put", "-", "ffffffff"},
     GAME,
     1,
     "Standard input does not fit in the 1 byte at 0xffffffff.\n"},
};

class CartlinkMessages : public ToolE2E, public ::testing::WithParamInterface<message_case> {};

TEST_P(CartlinkMessages, SayWhatHappened) {
  const message_case &c = GetParam();
  in_process = c.shell.empty();
  std::filesystem::create_directory(dir / "folder");
  put("one.bin", pattern(1, 4));
  put("two.bin", pattern(2, 4));
  std::vector<uint8_t> image(ROM_SIZE, 0x5A);
  put("image.bin", image);
  image[0x10] = 0xA5;
  put("almost.bin", image);
  process_options extra;
  extra.tool_shell = c.shell;
  tool_outcome o = run("cartlink", c.args, c.sim, extra);
  EXPECT_EQ(o.result.err, c.err);
  EXPECT_EQ(o.result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, CartlinkMessages, ::testing::ValuesIn(message_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
