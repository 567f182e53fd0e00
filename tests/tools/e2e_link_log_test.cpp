// SPDX-License-Identifier: GPL-2.0-or-later
// The log of --log and CARTLINK_LOG never touches the job's files: a log
// that is one of them, by any name, is refused before the port, and so is
// a CARTLINK_TRACE that is one of them or the log. A log that
// cannot be written says so once, and the run fails; a FIFO nobody reads
// does not hold the run up.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "json_query.h"
#include "test_files.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

const std::string IMAGE(0x80000, '\xff');
const std::string DATA = "the data, 32 bytes of it, kept.\n";
const std::string OWN = "; the log needs a file of its own\n";

struct clash_case {
  const char *name;
  const char *tool;
  strings args;
  const char *log;  // --log for cartlink, CARTLINK_LOG for a classic tool, or nullptr
  std::string err;
  const char *trace = nullptr;  // CARTLINK_TRACE, or nullptr
};

void PrintTo(const clash_case &c, std::ostream *os) { *os << c.name; }

const clash_case clash_cases[] = {
    {"PutTheSameWords",
     "cartlink",
     {"put", "d.bin", "80010000"},
     "d.bin",
     "cartlink: --log \"d.bin\" is the file put reads" + OWN},
    {"PutThroughDot",
     "cartlink",
     {"put", "d.bin", "80010000"},
     "./d.bin",
     "cartlink: --log \"./d.bin\" is \"d.bin\", the file put reads" + OWN},
    {"PutThroughDotDot",
     "cartlink",
     {"put", "d.bin", "80010000"},
     "sub/../d.bin",
     "cartlink: --log \"sub/../d.bin\" is \"d.bin\", the file put reads" + OWN},
    {"PutThroughASymbolicLink",
     "cartlink",
     {"put", "d.bin", "80010000"},
     "link.bin",
     "cartlink: --log \"link.bin\" is \"d.bin\", the file put reads" + OWN},
    {"PutThroughAHardLink",
     "cartlink",
     {"put", "d.bin", "80010000"},
     "hard.bin",
     "cartlink: --log \"hard.bin\" is \"d.bin\", the file put reads" + OWN},
    {"Run",
     "cartlink",
     {"run", "prog.exe"},
     "./prog.exe",
     "cartlink: --log \"./prog.exe\" is \"prog.exe\", the file run reads" + OWN},
    // Outputs that do not exist yet: where each would be created.
    {"GetToANewFile",
     "cartlink",
     {"get", "80010000", "20", "new.bin"},
     "sub/../new.bin",
     "cartlink: --log \"sub/../new.bin\" is \"new.bin\", the file get writes" + OWN},
    {"GetThroughADanglingLink",
     "cartlink",
     {"get", "80010000", "20", "new.bin"},
     "dangling",
     "cartlink: --log \"dangling\" is \"new.bin\", the file get writes" + OWN},
    {"GetOverAnExistingFile",
     "cartlink",
     {"get", "80010000", "20", "d.bin"},
     "./d.bin",
     "cartlink: --log \"./d.bin\" is \"d.bin\", the file get writes" + OWN},
    {"RomBackup",
     "cartlink",
     {"rom", "backup", "new.rom"},
     "./new.rom",
     "cartlink: --log \"./new.rom\" is \"new.rom\", the file rom backup writes" + OWN},
    {"RomVerify",
     "cartlink",
     {"rom", "verify", "img.rom"},
     "img.rom",
     "cartlink: --log \"img.rom\" is the file rom verify reads" + OWN},
    {"RomFlashImage",
     "cartlink",
     {"rom", "flash", "img.rom"},
     "./img.rom",
     "cartlink: --log \"./img.rom\" is \"img.rom\", the file rom flash reads" + OWN},
    {"RomFlashBackup",
     "cartlink",
     {"rom", "flash", "img.rom", "--backup", "b.rom"},
     "./b.rom",
     "cartlink: --log \"./b.rom\" is \"b.rom\", the backup rom flash writes" + OWN},
    {"RunConsoleGet",
     "cartlink",
     {"run", "--console", "--get", "80010000", "20", "new.bin", "prog.exe"},
     "./new.bin",
     "cartlink: --log \"./new.bin\" is \"new.bin\", the file run writes" + OWN},
    {"ConsoleElf",
     "cartlink",
     {"console", "--elf", "prog.exe"},
     "link.exe",
     "cartlink: --log \"link.exe\" is \"prog.exe\", the file console reads" + OWN},
    {"ConsoleGet",
     "cartlink",
     {"console", "--at", "80010000", "--get", "80010000", "20", "new.bin", "--get", "80010000",
      "20", "d.bin"},
     "hard.bin",
     "cartlink: --log \"hard.bin\" is \"d.bin\", the file console writes" + OWN},
    {"GdbElf",
     "cartlink",
     {"gdb", "--elf", "prog.exe"},
     "prog.exe",
     "cartlink: --log \"prog.exe\" is the file gdb reads" + OWN},
    {"ClassicUpload",
     "upload",
     {"d.bin", "80010000"},
     "./d.bin",
     "CARTLINK_LOG: ./d.bin is d.bin, the file upload reads" + OWN},
    {"ClassicRunexe",
     "runexe",
     {"prog.exe"},
     "link.exe",
     "CARTLINK_LOG: link.exe is prog.exe, the file runexe reads" + OWN},
    {"ClassicFlashrom",
     "flashrom",
     {"img.rom"},
     "img.rom",
     "CARTLINK_LOG: img.rom is the file flashrom reads" + OWN},
    {"ClassicDumpram",
     "dumpram",
     {"new.bin", "80010000", "20"},
     "./new.bin",
     "CARTLINK_LOG: ./new.bin is new.bin, the file dumpram writes" + OWN},
    {"ClassicDumprom",
     "dumprom",
     {"d.bin"},
     "hard.bin",
     "CARTLINK_LOG: hard.bin is d.bin, the file dumprom writes" + OWN},
    // The wire trace, which the port's opening truncates, is held to the
    // same rule: over the file put reads it lost the data and wrote 0 bytes.
    {"TracePut",
     "cartlink",
     {"put", "d.bin", "80010000"},
     nullptr,
     "cartlink: CARTLINK_TRACE: \"d.bin\" is the file put reads; the trace needs a file of its "
     "own\n",
     "d.bin"},
    {"TraceGetThroughAHardLink",
     "cartlink",
     {"get", "80010000", "20", "d.bin"},
     nullptr,
     "cartlink: CARTLINK_TRACE: \"hard.bin\" is \"d.bin\", the file get writes; the trace needs "
     "a file of its own\n",
     "hard.bin"},
    {"TraceIsTheLog",
     "cartlink",
     {"status"},
     "t.log",
     "cartlink: CARTLINK_TRACE: \"./t.log\" is \"t.log\", the log; the trace needs a file of "
     "its own\n",
     "./t.log"},
    {"ClassicUploadTrace",
     "upload",
     {"d.bin", "80010000"},
     nullptr,
     "CARTLINK_TRACE: link.bin is d.bin, the file upload reads; the trace needs a file of its "
     "own\n",
     "link.bin"},
    {"ClassicCartverTraceIsTheLog",
     "cartver",
     {},
     "t.log",
     "CARTLINK_TRACE: t.log is the log; the trace needs a file of its own\n",
     "t.log"},
};

class LogClash : public ToolE2E, public ::testing::WithParamInterface<clash_case> {};

// Refused with one line and status 2: the cartridge hears nothing, and
// every file keeps its bytes.
TEST_P(LogClash, IsAUsageErrorBeforeThePort) {
  const clash_case &c = GetParam();
  put("d.bin", DATA);
  put("img.rom", IMAGE);
  put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x100, 2)));
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink("d.bin", path("link.bin"));
  std::filesystem::create_symlink("prog.exe", path("link.exe"));
  std::filesystem::create_symlink("new.bin", path("dangling"));
  std::filesystem::create_hard_link(path("d.bin"), path("hard.bin"));
  const strings before = names();

  strings args = c.args;
  process_options extra;
  if (c.log && std::string(c.tool) == "cartlink") {
    args.insert(args.end(), {"--log", c.log});
  } else if (c.log) {
    extra.env["CARTLINK_LOG"] = c.log;
  }
  if (c.trace) extra.env["CARTLINK_TRACE"] = c.trace;
  tool_outcome o = run(c.tool, args, {}, extra);
  EXPECT_EQ(o.result.err, c.err);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.status, 2);
  EXPECT_EQ(o.log, strings{});
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read_text(path("d.bin")), DATA);
  EXPECT_EQ(read_text(path("img.rom")), IMAGE);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogClash, ::testing::ValuesIn(clash_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class LinkLog : public ToolE2E {};

// A character device keeps nothing: the same /dev/null as output and log is
// no clash; standard output that is the log's file is.
TEST_F(LinkLog, StandardOutputIsTheLogsFileByItsInode) {
  tool_outcome null = run("cartlink", {"get", "80010000", "20", "/dev/null", "--log", "/dev/null"},
                          {"--mode", "game"});
  EXPECT_EQ(null.result.status, 0) << null.result.err;

  process_options extra;
  extra.tool_shell = "exec \"$0\" \"$@\" > out.bin";
  tool_outcome o = run("cartlink", {"get", "80010000", "20", "-", "--log", "out.bin"},
                       {"--mode", "game"}, extra);
  EXPECT_EQ(o.result.err,
            "cartlink: --log \"out.bin\" is standard output, the file get writes" + OWN);
  EXPECT_EQ(o.result.status, 2);
  EXPECT_EQ(o.log, strings{});
}

// Every line is checked: a log that fills up (/dev/full) is said once at
// the end, and a run that did its job fails with status 1; with --json the
// object says it too. A log that cannot be opened is said before the port,
// and with --json the command's object still comes, every field in it.
TEST_F(LinkLog, ALogThatCannotBeWrittenFailsTheRun) {
  const std::string full = "cannot write the log /dev/full: No space left on device\n";
  tool_outcome text = run("cartlink", {"--log", "/dev/full", "status"});
  EXPECT_EQ(text.result.err, "cartlink: " + full);
  EXPECT_EQ(text.result.status, 1);
  EXPECT_EQ(text.log, (strings{"wake", "mode 48", "version"}));

  tool_outcome json = run("cartlink", {"--json", "--log", "/dev/full", "status"});
  EXPECT_EQ(json.result.status, 1);
  EXPECT_EQ(json_at(json.result.out, {"result"}), "\"file_failed\"");
  EXPECT_EQ(json_at(json.result.out, {"message"}),
            "\"cartlink: cannot write the log /dev/full: No space left on device\"");
  EXPECT_EQ(json_at(json.result.out, {"version_text"}), "\"cartsim emulated cartridge\"");

  process_options extra;
  extra.env["CARTLINK_LOG"] = "/dev/full";
  tool_outcome classic = run("dumpram", {"d.bin", "80010000", "20"}, {"--mode", "game"}, extra);
  EXPECT_EQ(classic.result.err, "Done.\nCARTLINK_LOG: " + full);
  EXPECT_EQ(classic.result.status, 1);
  EXPECT_EQ(get("d.bin").size(), 0x20u);  // the job's own file is whole

  const std::string missing = path("no/such/dir/x.log");
  tool_outcome unopened =
      run("cartlink", {"--json", "--log", missing, "get", "80010000", "20", "g.bin"});
  EXPECT_EQ(unopened.result.err,
            "cartlink: cannot write the log " + missing + ": No such file or directory\n");
  EXPECT_EQ(unopened.result.status, 1);
  EXPECT_EQ(json_at(unopened.result.out, {"result"}), "\"file_failed\"");
  EXPECT_EQ(json_at(unopened.result.out, {"size"}), "32");
  EXPECT_EQ(json_at(unopened.result.out, {"mode"}), "null");
  EXPECT_EQ(json_at(unopened.result.out, {"device"}), "null");
  EXPECT_EQ(unopened.log, strings{});
  EXPECT_FALSE(exists("g.bin"));
}

// A FIFO that no program reads would block the open for good: cartlink
// refuses it at once, and a classic tool goes on without it and fails at
// the end. One that a program reads gets the lines.
TEST_F(LinkLog, AFifoWithoutAReaderDoesNotHoldTheRunUp) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  tool_outcome o = run("cartlink", {"--log", "fifo", "status"});
  EXPECT_EQ(o.result.err, "cartlink: cannot write the log fifo: a FIFO that no program reads\n");
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.log, strings{});

  process_options extra;
  extra.env["CARTLINK_LOG"] = "fifo";
  tool_outcome classic = run("cartver", {}, {}, extra);
  EXPECT_EQ(classic.result.err,
            "CARTLINK_LOG: cannot write the log fifo: a FIFO that no program reads\n");
  EXPECT_EQ(classic.result.out, "0301001a \"cartsim emulated cartridge\"\n");
  EXPECT_EQ(classic.result.status, 1);

  // Read (here by the shell's descriptor 3, which the tool keeps): written.
  process_options read;
  read.tool_shell = "exec 3<>fifo; \"$0\" \"$@\" || exit; head -n 1 <&3 | cut -c 25-41";
  tool_outcome logged = run("cartlink", {"--log", "fifo", "status"}, {}, read);
  EXPECT_EQ(logged.result.status, 0) << logged.result.err;
  EXPECT_EQ(logged.result.err, "");
  EXPECT_EQ(logged.result.out.substr(logged.result.out.find("wake")), "wake-up: answered\n");
}

}  // namespace
