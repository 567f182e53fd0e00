// SPDX-License-Identifier: GPL-2.0-or-later
// cartsim run: a program served on a private socket, its exit status passed
// through, nothing left behind; and the command line's errors.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cartsim_options.h"
#include "cartsim_process.h"

namespace {

// Uses lstat, so the path itself is examined and a dangling symbolic link still counts as present.
// Any failure of the call reads as absent, including a parent directory that is gone.
bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Each case runs a real program under cartsim and compares the status cartsim ends with. An
// ordinary exit code comes through unchanged, death by a signal becomes 128 plus its number (kill
// -9 gives 137), and a program that cannot be started gives 127, as in a shell, with one line on
// stderr.
TEST(CartsimRun, PassesTheProgramsExitStatusThrough) {
  struct status_case {
    std::vector<std::string> program;
    int status;
    std::string err;
  };
  // In the $PPID case the shell's parent is cartsim, and exec keeps the shell's process id, so the
  // signal passed on reaches whichever of shell or sleep is there. The 30 s sleep is shorter than
  // run_cartsim's 60 s limit: a signal that was merely swallowed would show as a wrong status, not
  // as a timeout.
  const status_case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0, ""},
      {{"/bin/sh", "-c", "exit 3"}, 3, ""},
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9, ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
      // SIGTERM to cartsim goes on to the program (else it would sleep on).
      {{"/bin/sh", "-c", "kill -TERM $PPID; exec sleep 30"}, 128 + 15, ""},
      {{"/nonexistent/program"},
       127,
       "cartsim: cannot run /nonexistent/program: No such file or directory\n"},
  };
  for (const status_case &c : cases) {
    scratch_dir dir;
    // The "--" ends cartsim's own options, so that the program's "-c" is not read as one of them.
    std::vector<std::string> args{"run", "--"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    const finished_run run = run_cartsim(args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.program.back();
    EXPECT_EQ(run.err, c.err);
  }
}

// The socket's path is chosen inside the run, so the program itself has to report it: the shell
// writes the variable it was given to a file, which is read after cartsim has ended. By then both
// the socket and its directory must be gone.
TEST(CartsimRun, PrivateSocketInTheNamedPortAndGoneAfterwards) {
  for (const char *lpt : {"1", "3"}) {
    scratch_dir dir;
    const std::string seen = dir / "seen";
    const std::string variable = std::string("CARTLINK_LPT") + lpt;
    // No shell stands between the test and cartsim, so "$CARTLINK_LPT3" reaches /bin/sh unexpanded
    // and takes its value from the environment cartsim has set up.
    const finished_run run = run_cartsim(
        {"run", "--lpt", lpt, "--", "/bin/sh", "-c", "echo \"$" + variable + "\" > " + seen},
        dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    std::string value = read_text(seen);
    // rfind with position 0 is a starts-with test. It must be an ASSERT: it also rules out an
    // empty string, on which the back() and substr() below would not be valid.
    ASSERT_EQ(value.rfind("unix:", 0), 0u) << value;
    ASSERT_EQ(value.back(), '\n');
    // Drops the 5 characters of "unix:" and the newline that echo adds: "unix:/x/s\n" has 10
    // characters, so 4 are taken from position 5, giving "/x/s".
    const std::string socket = value.substr(5, value.size() - 6);
    EXPECT_NE(socket.find("/cartsim-"), std::string::npos) << socket;
    EXPECT_FALSE(exists(socket));
    // Everything before the last slash is the directory that held the socket.
    EXPECT_FALSE(exists(socket.substr(0, socket.rfind('/'))));
  }
}

// The two clients are separate processes joined by &&, so the second connects only after the first
// has succeeded and exited. The log must show a full wake-to-disconnect sequence for each.
TEST(CartsimRun, ServesTheProgramsConnectionsOneAfterAnother) {
  scratch_dir dir;
  const std::string log = dir / "commands.log";
  const std::string client = CLIENT_PATH;
  const std::string state = dir / "state";
  // Two connections: the second sees what the first wrote.
  const finished_run run = run_cartsim(
      {"run", "--state", state, "--log-file", log, "--", "/bin/sh", "-c",
       client + " connect write 80020000 c0ffee && " + client + " connect read 80020000 3"},
      dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "connect 0\nwrite 0\nconnect 0\nc0ffee read 0\n");
  EXPECT_EQ(read_lines(log),
            (std::vector<std::string>{"wake", "write 80020000+3 checksum ok", "disconnect data=00",
                                      "wake", "read 80020000+3 ok", "disconnect data=00"}));
  // Address 80020000 is offset 0x20000 in the RAM image, so c0 ff ee lies at 0x20000 to 0x20002.
  // The size is asserted first because the indexing below relies on it.
  const auto ram = read_bytes(state + "/ram.bin");
  ASSERT_EQ(ram.size(), 0x200000u);
  EXPECT_EQ(ram[0x20000], 0xC0);
  EXPECT_EQ(ram[0x20002], 0xEE);
}

TEST(CartsimRun, LogOnStderrIsPrefixed) {
  scratch_dir dir;
  const finished_run run = run_cartsim({"run", "--log", "--", CLIENT_PATH, "connect"}, dir.path());
  EXPECT_EQ(run.status, 0);
  // The whole of stderr is compared, so this also requires that the client adds nothing of its own
  // there.
  EXPECT_EQ(run.err, "cartsim: wake\ncartsim: disconnect data=00\n");
}

// Started with a standard descriptor closed, cartsim must not hand that
// number to its log or trace file: the program inherits it and would write
// its messages there.
TEST(CartsimRun, ClosedStandardDescriptorsDoNotCarryTheProgramsOutput) {
  for (int closed : {0, 1, 2}) {
    scratch_dir dir;
    const std::string log = dir / "commands.log", trace = dir / "cable.vcd";
    // A newly opened file gets the lowest free descriptor, so a log opened with 1 closed could
    // become descriptor 1 and receive the "Done." written there. The echo is followed by ";" and
    // not "&&" because it may fail on a closed descriptor; the status is then the client's alone.
    const finished_run run = run_cartsim(
        {"run", "--log-file", log, "--trace", trace, "--", "/bin/sh", "-c",
         "echo Done. >&" + std::to_string(closed) + "; " + CLIENT_PATH + " connect >/dev/null"},
        dir.path(), closed);
    EXPECT_EQ(run.status, 0) << closed;
    EXPECT_EQ(read_lines(log), (std::vector<std::string>{"wake", "disconnect data=00"})) << closed;
    // The log is compared in full, but the trace's content varies with the exchange, so it is
    // searched for the stray text and checked to begin with its header. An empty trace would fail
    // that second check.
    EXPECT_EQ(read_text(trace).find("Done."), std::string::npos) << closed;
    EXPECT_EQ(read_text(trace).rfind("$version cartsim $end\n", 0), 0u) << closed;
  }
}

// A log or trace on a full disk: the run goes on, one line says what was
// lost, and the exit status does not claim success.
TEST(CartsimRun, FullDiskUnderLogOrTraceIsOneLineAndAFailedStatus) {
  struct full_case {
    std::string option;
    std::string program_exit;
    int status;
    std::string err;
  };
  // /dev/full can be opened, but each write to it fails for lack of space, so the error arises
  // during the run and not while the options are read. A program ending with 0 is turned into 1;
  // one ending with 3 keeps its 3.
  const full_case cases[] = {
      {"--log-file", "0", 1, "cartsim: cannot write log file /dev/full: No space left on device\n"},
      {"--trace", "0", 1, "cartsim: cannot write trace /dev/full: No space left on device\n"},
      // The program's own failure stays what the status says.
      {"--trace", "3", 3, "cartsim: cannot write trace /dev/full: No space left on device\n"},
  };
  for (const full_case &c : cases) {
    scratch_dir dir;
    // The exit after && is reached only if the client succeeded, so status 3 in the last case also
    // proves that the client was served in full despite the failing trace.
    const finished_run run =
        run_cartsim({"run", c.option, "/dev/full", "--", "/bin/sh", "-c",
                     std::string(CLIENT_PATH) + " connect read 80000000 2000 version >/dev/null" +
                         " && exit " + c.program_exit},
                    dir.path());
    EXPECT_EQ(run.status, c.status) << c.option;
    EXPECT_EQ(run.err, c.err) << c.option;
  }
}

// Ctrl-Z and fg: the program stops with its connection open and goes on
// where it was; the connection must still be there.
TEST(CartsimRun, StoppedAndContinuedProgramKeepsItsConnection) {
  // Inside the watcher's subshell $$ is still the outer shell's process id, and exec keeps that id
  // for the client, so the watcher polls and continues the client itself. The state letter follows
  // the ")" in /proc/PID/stat, and T means stopped. After 1000 tries of 0.01 s it sends SIGCONT
  // anyway, so the run cannot stay stopped.
  scratch_dir dir;
  const std::string log = dir / "commands.log";
  // A watcher continues the program once it shows as stopped (bounded).
  const std::string watcher =
      "( for i in $(seq 1000); do grep -q ') T' /proc/$$/stat && break; "
      "sleep 0.01; done; kill -CONT $$ ) & ";
  const finished_run run = run_cartsim({"run", "--log-file", log, "--", "/bin/sh", "-c",
                                        watcher + "exec " + CLIENT_PATH + " connect stop mode"},
                                       dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // The client prints the mode in decimal and the log in hexadecimal: 72 is 0x48. The single wake
  // and disconnect in the log show that no second connection was made.
  EXPECT_EQ(run.out, "connect 0\nstop 0\nmode 72\n");
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{"wake", "mode 48", "disconnect data=00"}));
}

// The stall is a fault that was asked for, so cartsim does not count it as its own failure: the 1
// is the client's status after its connect returned -1.
TEST(CartsimRun, ProgramFailureIsItsOwnStatus) {
  scratch_dir dir;
  const finished_run run =
      run_cartsim({"run", "--faults", "stall=0", "--", CLIENT_PATH, "connect"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "connect -1\n");
}

TEST(CartsimCommandLine, BadOptionsGiveOneLineAndStatus2) {
  scratch_dir dir;
  const std::string s = dir / "cable.sock";
  // Two bytes are enough to cross the end of RAM: loaded at 801fffff, byte 0 takes the last
  // address and byte 1 lands at 80200000. The other file has 524289 bytes, one more than a ROM may
  // have.
  write_bytes(dir / "two", {1, 2});
  write_bytes(dir / "big", std::vector<uint8_t>(0x80001, 0));
  struct bad_case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several values sit just past a limit: mode 100 needs more than one byte, and 4294967296 is 2
  // to the 32nd. In a version record of eight hex digits the last two are the text's count, so
  // 01020302 allows 2 bytes and "abc" is too long; with six digits the count comes from the text,
  // which must then fit in 255.
  const bad_case cases[] = {
      {{}, "no command given (serve SOCKET or run -- PROGRAM); try cartsim --help"},
      {{"frob"}, "unknown command \"frob\" (serve SOCKET or run -- PROGRAM)"},
      {{"serve"}, "cartsim serve needs a SOCKET path"},
      {{"serve", s, "extra"}, "unexpected argument \"extra\""},
      {{"run", "--"}, "cartsim run needs a program after --"},
      {{"run", "true"}, "unexpected argument \"true\" (put the program after --)"},
      {{"serve", s, "--mode", "x"}, "--mode wants game, nogame, reflash or a hex byte, not \"x\""},
      {{"serve", s, "--mode", "100"},
       "--mode wants game, nogame, reflash or a hex byte, not \"100\""},
      {{"serve", s, "--faults", "late=q"}, "--faults: bad fault \"late=q\""},
      {{"serve", s, "--version-record", "123:abc"},
       "--version-record wants HHHHHHHH:TEXT or HHHHHH:TEXT, not \"123:abc\""},
      {{"serve", s, "--version-record", "01020302:abc"},
       "--version-record text is 3 bytes, longer than its count 2"},
      {{"serve", s, "--version-record=01020300:" + std::string(256, 'x')},
       "--version-record text is 256 bytes, longer than its count 0"},
      {{"serve", s, "--version-record", "010203:" + std::string(256, 'x')},
       "--version-record text is 256 bytes, at most 255 fit"},
      {{"run", "--log=yes", "--", "true"}, "option --log takes no value"},
      {{"serve", s, "--help=me"}, "option --help takes no value"},
      {{"serve", s, "--version-record"}, "option --version-record needs a value"},
      {{"serve", s, "--seed"}, "option --seed needs a value"},
      {{"serve", s, "--seed", "-1"}, "--seed wants a decimal number, not \"-1\""},
      {{"serve", s, "--rom-time", "x"}, "--rom-time wants a count of status reads, not \"x\""},
      {{"serve", s, "--flash-time", "4294967296"},
       "--flash-time wants a count of status reads, not \"4294967296\""},
      {{"serve", s, "--load", "noaddress"},
       "--load wants FILE@ADDR with ADDR in hexadecimal, not \"noaddress\""},
      {{"serve", s, "--load", dir / "missing@80000000"},
       "--load: cannot open " + (dir / "missing") + ": No such file or directory"},
      {{"serve", s, "--load", dir / "two@801fffff"},
       "--load " + (dir / "two") +
           "@801fffff: byte 1 lands at 80200000, outside PSX RAM and scratchpad"},
      {{"serve", s, "--load", dir / "two@1f000000"},
       "--load " + (dir / "two") +
           "@1f000000: byte 0 lands at 1f000000, outside PSX RAM and scratchpad"},
      {{"serve", s, "--rom", dir / "big"},
       "--rom: " + (dir / "big") + " is larger than 524288 bytes"},
      {{"serve", s, "--bogus"}, "unknown option --bogus"},
      {{"serve", s, "--lpt", "2"}, "unknown option --lpt"},
      {{"run", "--lpt", "5", "--", "true"}, "--lpt wants a port number from 1 to 4, not \"5\""},
      {{"serve", s, "--log-file", dir.path() + "/no/such/dir/log"},
       "cannot create log file " + dir.path() + "/no/such/dir/log: No such file or directory"},
  };
  for (const bad_case &c : cases) {
    const finished_run run = run_cartsim(c.args, dir.path());
    // A serve that accepted its options by mistake would keep running until run_cartsim gave up,
    // and show here as -1.
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, "cartsim: " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(exists(s)) << c.err;
  }
}

TEST(CartsimCommandLine, HelpAndVersionGoToStdout) {
  scratch_dir dir;
  const finished_run help = run_cartsim({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  // Compared with the function that supplies the text, so rewording the usage needs no change
  // here.
  EXPECT_EQ(help.out, cartsim_usage());
  EXPECT_EQ(help.err, "");
  const finished_run version = run_cartsim({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("cartsim (cartlink) ") + PROJECT_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

// The old spelling of --version-record still sets the record, with a note.
TEST(CartsimCommandLine, OldVersionOptionStillSetsTheRecordWithANote) {
  // After the run command --version takes a value, unlike the bare cartsim --version. The six
  // digits leave the count to be derived: "hello" gives 05, so the record is 4 + 5 = 9 bytes long.
  scratch_dir dir;
  const finished_run run =
      run_cartsim({"run", "--version", "0a0b0c:hello", "--", CLIENT_PATH, "version"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0a0b0c05 hello\nversion 9\n");
  EXPECT_EQ(run.err,
            "cartsim: --version 0a0b0c:hello sets the version record; it is spelled "
            "--version-record now (cartsim --version prints cartsim's version)\n");
}

// Every option of the table, and nothing else, has its entry in the manual
// page, spelled as the usage spells it.
TEST(CartsimCommandLine, ManualPageListsTheOptionsOfTheUsage) {
  std::ifstream in(CARTSIM_MAN_PAGE);
  ASSERT_TRUE(in) << CARTSIM_MAN_PAGE;
  // The line after each .TP that starts with an option, as troff prints it:
  // .B/.BI words joined, font changes and quotes dropped, \- as -.
  std::set<std::string> in_manual;
  bool after_tp = false;
  for (std::string line; std::getline(in, line);) {
    // Uses after_tp as the previous line left it, so it must be worked out before the update
    // below. That update in turn has to precede the continue, or the flag would go stale on lines
    // that are not entries.
    const bool is_entry =
        after_tp && (line.rfind(".BI \\-\\-", 0) == 0 || line.rfind(".B \\-\\-", 0) == 0);
    after_tp = line == ".TP";
    if (!is_entry) continue;
    std::string text = line.substr(line.find(' ') + 1), shown;
    bool quoted = false;
    // For example \-\-mode " MODE" becomes "--mode MODE": each \- gives one dash, the space
    // outside the quotes is dropped and the one inside is kept. The extra steps of i skip the rest
    // of an escape, the loop's own ++i taking its last character.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 3, "\\fR") == 0 || text.compare(i, 3, "\\fP") == 0)
        i += 2;
      else if (text.compare(i, 2, "\\-") == 0)
        shown += '-', ++i;
      else if (text[i] == '"')
        quoted = !quoted;
      else if (text[i] != ' ' || quoted)  // .BI joins its arguments
        shown += text[i];
    }
    in_manual.insert(shown);
  }
  std::set<std::string> in_table;
  // --version is entered by its name alone even if the table gives it a value, since the manual's
  // entry is expected without one.
  for (const cartsim_option_doc &doc : cartsim_option_docs())
    in_table.insert(doc.value.empty() || doc.name == "--version" ? doc.name
                                                                 : doc.name + " " + doc.value);
  // Equality of the sets catches both an option missing from the manual and an entry the table
  // does not have; the order in which they are listed does not matter.
  EXPECT_EQ(in_manual, in_table);
}

}  // namespace
