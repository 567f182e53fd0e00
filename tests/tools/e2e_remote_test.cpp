// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink -P ssh:HOST: the whole job runs in `cartlink serve --stdio` at
// the far end, here reached through ssh_stand_in.py as CARTLINK_SSH (the
// remote command run on this machine, relayed as ssh relays it). Every
// command shows what it shows locally, to the byte, leaves the same files
// and the same cartridge; what the server may not do it refuses in one line;
// a link that drops leaves the ROM old or new, and rom last tells which.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "boot_rom.h"
#include "json_query.h"
#include "psx_exe.h"
#include "skip_without_terminal.h"
#include "tool_e2e.h"
#include "tool_session.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

constexpr size_t ROM_SIZE = 0x80000;

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class Remote : public ToolE2E {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put("old.rom", old_rom);
    put("image.bin", image);
    put("data.bin", pattern(5000, 4));
    put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(4096, 5)));
    xdg = dir / ".cartsim-xdg";
  }

  // The far end's cartlink: with in_process the one with the cartridge in
  // its own process, which the client's environment gives it through ssh.
  std::string far_end_program() const {
    return in_process ? in_process_tool_program("cartlink") : CARTLINK_PROGRAM;
  }

  // The run through the stand-in for ssh, as a client runs it.
  process_options over_ssh(process_options extra = {}) {
    extra.env["CARTLINK_SSH"] = SSH_STAND_IN;
    extra.env["CARTLINK_TEST_PROGRAM"] = far_end_program();
    extra.env["XDG_STATE_HOME"] = xdg.string();
    // As a key of authorized_keys with every class.
    extra.env.emplace("CARTLINK_TEST_FORCED",
                      far_end_program() + " serve --stdio --allow read,write,run,flash");
    return extra;
  }

  // A session of `cartlink -P ssh:test WORDS...` against cartridge, through
  // the stand-in for ssh, for the tests that signal or watch it.
  session_options ssh_session(const served_cartridge &cartridge, const strings &words) {
    session_options options;
    options.argv = {CARTLINK_PROGRAM, "-P", "ssh:test"};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.cwd = dir.string();
    options.port = cartridge.port();
    options.env = cartridge.environment();
    for (const auto &[name, value] : over_ssh().env) options.env[name] = value;
    return options;
  }

  tool_outcome local(const strings &args, strings sim = {}, process_options extra = {}) {
    sim.insert(sim.begin(), {"--rom", path("old.rom")});
    return run("cartlink", args, sim, std::move(extra));
  }

  // The client is the cartlink users run (it never opens the cartridge's
  // port, and in process it would write the cartridge's state back over the
  // far end's at its exit).
  tool_outcome remote(strings args, strings sim = {}, process_options extra = {},
                      const std::string &where = "ssh:test") {
    args.insert(args.begin(), {"-P", where});
    sim.insert(sim.begin(), {"--rom", path("old.rom")});
    if (in_process) {
      // The cartridge's state first, as cartsim run leaves it for a job the
      // client refuses before the far end runs (a program with the
      // cartridge inside writes it at its exit).
      const std::string shell = extra.tool_shell.empty() ? "exec \"$0\" \"$@\"" : extra.tool_shell;
      extra.tool_shell = "'" + far_end_program() + "' --version >/dev/null; " + shell;
    }
    return run(CARTLINK_PROGRAM, args, sim, over_ssh(std::move(extra)));
  }

  // The record of the last flash that the server kept.
  std::string last_flash_record() {
    std::ifstream in(xdg / "cartlink" / "last-flash");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path xdg;
  const bytes old_rom = bootable_rom(pattern(ROM_SIZE, 9));
  const bytes image = bootable_rom(pattern(1000, 3));
};

// What GDB sends: the handshake, a read, a write, a read again, continue,
// detach.
const char GDB_PACKETS[] =
    "$qSupported#37$m80010000,10#83$M80010000,4:01020304#fa$m80010000,4#56$c#63$D#44";

struct same_case {
  const char *name;
  strings args;
  strings files;      // what the run leaves, compared byte for byte
  std::string shell;  // runs the tool, for standard input ("" none)
};

void PrintTo(const same_case &c, std::ostream *os) { *os << c.name; }

// The private socket of each cartsim run, by one name.
std::string any_socket(const std::string &text) {
  return std::regex_replace(text, std::regex("unix:/[^ \"]*/cable\\.sock"), "unix:SOCKET");
}

class RemoteAsLocal : public Remote, public ::testing::WithParamInterface<same_case> {};

// Each command over ssh: the same stdout (the JSON device named through
// the host), stderr, exit status, files, cartridge log and cartridge.
TEST_P(RemoteAsLocal, ShowsWhatTheLocalRunShows) {
  const same_case &c = GetParam();
  // The ROM's jobs with the cartridge inside the program that drives the
  // port (the local cartlink, the far end's cartlink serve): what is
  // compared is the ssh link, and a whole-ROM job costs a third of the
  // cable's. Not with standard output closed: the cartridge's own files
  // would take its descriptor.
  in_process = std::find(c.args.begin(), c.args.end(), "rom") != c.args.end() &&
               c.shell.find(">&-") == std::string::npos;
  process_options extra;
  extra.tool_shell = c.shell;
  for (const std::string &f : c.files) fs::remove(dir / f);
  tool_outcome here = local(c.args, {}, extra);
  std::vector<bytes> here_files;
  for (const std::string &f : c.files) here_files.push_back(get(f));
  const strings here_names = names();
  const bytes here_rom = rom();
  const bytes here_ram = ram(0x80010000, 0x2000);
  for (const std::string &f : c.files) fs::remove(dir / f);

  tool_outcome there = remote(c.args, {}, extra);
  EXPECT_EQ(there.result.status, here.result.status) << there.result.err;
  EXPECT_EQ(any_socket(replace_all(there.result.out, "\"device\": \"ssh:test/", "\"device\": \"")),
            any_socket(here.result.out));
  EXPECT_EQ(any_socket(there.result.err), any_socket(here.result.err));
  EXPECT_EQ(there.log, here.log);
  EXPECT_EQ(names(), here_names);
  for (size_t i = 0; i < c.files.size(); ++i)
    EXPECT_EQ(get(c.files[i]), here_files[i]) << c.files[i];
  EXPECT_EQ(rom(), here_rom);
  EXPECT_EQ(ram(0x80010000, 0x2000), here_ram);
}

const same_case same_cases[] = {
    {"status", {"status"}, {}, ""},
    {"status json", {"--json", "status"}, {}, ""},
    {"ports", {"ports"}, {}, ""},
    {"get to a file", {"get", "80010000", "1000", "out.bin"}, {"out.bin"}, ""},
    {"get to stdout", {"get", "0x80010000", "40", "-"}, {}, ""},
    {"get json", {"--json", "get", "80010000", "100", "out.bin"}, {"out.bin"}, ""},
    {"get into a missing folder", {"get", "80010000", "100", "no/such/out.bin"}, {}, ""},
    {"put a file", {"put", "data.bin", "80010000"}, {}, ""},
    {"put stdin", {"put", "-", "80011000"}, {}, "exec \"$0\" \"$@\" < data.bin"},
    {"put a missing file", {"put", "missing.bin", "80010000"}, {}, ""},
    {"put quiet", {"-q", "put", "data.bin", "80010000"}, {}, ""},
    {"run", {"run", "prog.exe"}, {}, ""},
    {"run json", {"--json", "run", "prog.exe"}, {}, ""},
    {"run not an executable", {"run", "data.bin"}, {}, ""},
    {"rom backup", {"rom", "backup", "rom.bin"}, {"rom.bin"}, ""},
    {"rom backup to stdout", {"rom", "backup", "-"}, {}, ""},
    {"rom verify differs", {"rom", "verify", "image.bin"}, {}, ""},
    {"rom verify json", {"--json", "rom", "verify", "old.rom"}, {}, ""},
    {"rom info of a file", {"rom", "info", "image.bin"}, {}, ""},
    {"rom info of the rom", {"rom", "info"}, {}, ""},
    {"rom flash", {"rom", "flash", "image.bin", "--backup", "before.bin"}, {"before.bin"}, ""},
    {"rom flash json no verify",
     {"--json", "rom", "flash", "--no-backup", "--no-verify", "image.bin"},
     {},
     ""},
    {"rom flash named backup", {"rom", "flash", "data.bin"}, {}, ""},
    {"usage error", {"get", "80010000"}, {}, ""},
    {"unknown command", {"rom", "erase"}, {}, ""},
    {"log file", {"--log", "link.log", "status"}, {}, ""},
    {"gdb session",
     {"gdb", "--stdio"},
     {},
     std::string("printf '%s' '") + GDB_PACKETS + "' | exec \"$0\" \"$@\""},
    {"log to a FIFO that no program reads",
     {"--log", "fifo", "status"},
     {},
     "[ -p fifo ] || mkfifo fifo; exec \"$0\" \"$@\""},
    // Output that does not reach stdout here: the job's own line for its data.
    {"get to a full stdout", {"get", "80010000", "100", "-"}, {}, "exec \"$0\" \"$@\" >/dev/full"},
    {"rom backup to a full stdout", {"rom", "backup", "-"}, {}, "exec \"$0\" \"$@\" >/dev/full"},
    {"get to a closed stdout", {"get", "80010000", "100", "-"}, {}, "exec \"$0\" \"$@\" >&-"},
    {"rom backup to a closed stdout", {"rom", "backup", "-"}, {}, "exec \"$0\" \"$@\" >&-"},
    {"status to a full stdout", {"status"}, {}, "exec \"$0\" \"$@\" >/dev/full"},
};

INSTANTIATE_TEST_SUITE_P(Commands, RemoteAsLocal, ::testing::ValuesIn(same_cases),
                         [](const auto &info) { return test_name(info.param.name); });

// A key held to some classes: what it does not give is refused in one line,
// status 2, before the port is touched; what it gives runs.
TEST_F(Remote, AllowRefusesWhatTheKeyDoesNotGive) {
  process_options forced;
  forced.env["CARTLINK_TEST_FORCED"] =
      std::string(CARTLINK_PROGRAM) + " serve --stdio -p 1 --allow read,run";
  struct refusal {
    strings args;
    const char *err;
  };
  const refusal cases[] = {
      {{"put", "data.bin", "80010000"},
       "cartlink: put needs --allow write, and this server allows read,run only\n"},
      {{"rom", "flash", "image.bin"},
       "cartlink: rom flash needs --allow flash, and this server allows read,run only\n"},
  };
  for (const refusal &c : cases) {
    tool_outcome o = remote(c.args, {}, forced);
    EXPECT_EQ(o.result.status, 2);
    EXPECT_EQ(o.result.err, c.err);
    EXPECT_TRUE(o.log.empty());
  }
  EXPECT_EQ(remote({"run", "prog.exe"}, {}, forced).result.status, 0);
  EXPECT_EQ(rom(), old_rom);
}

// Under a forced command the client's PORTSPEC may name the fixed port
// again; another one is refused in one line, on both sides.
TEST_F(Remote, AForcedPortIsThePortServed) {
  process_options forced;
  forced.env["CARTLINK_TEST_FORCED"] = std::string(CARTLINK_PROGRAM) + " serve --stdio -p 1";
  EXPECT_EQ(remote({"status"}, {}, forced, "ssh:test/1").result.status, 0);
  tool_outcome o = remote({"status"}, {}, forced, "ssh:test/2");
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err,
            "cartlink serve: this server serves LPT1 only, not \"2\"\n"
            "cartlink: ssh:test: this server serves LPT1 only, not \"2\"\n");
  // A server whose port names yet another machine serves nothing.
  for (const char *serve : {" -P ssh:elsewhere serve --stdio", " serve --stdio -p 3"}) {
    forced.env["CARTLINK_TEST_FORCED"] = std::string(CARTLINK_PROGRAM) + serve;
    forced.env["CARTLINK_LPT3"] = "ssh:elsewhere";
    o = remote({"status"}, {}, forced);
    EXPECT_EQ(o.result.status, 1);
    const std::string lpt = serve[2] == 'P' ? "LPT1" : "LPT3";
    EXPECT_EQ(o.result.err,
              "cartlink serve: " + lpt +
                  " is \"ssh:elsewhere\" here, another machine's port: serve serves a port of "
                  "this machine\ncartlink: ssh:test: " +
                  lpt +
                  " is \"ssh:elsewhere\" here, another machine's port: serve serves a port of "
                  "this machine\n");
    EXPECT_TRUE(o.log.empty());
  }
  forced.env.erase("CARTLINK_LPT3");
  forced.env["CARTLINK_TEST_FORCED"] = std::string(CARTLINK_PROGRAM) + " serve --stdio";
  forced.env["CARTLINK_LPT2"] = "";
  o = remote({"status"}, {}, forced, "ssh:test/2");
  EXPECT_EQ(o.result.status, 1);
  EXPECT_NE(o.result.err.find("LPT2"), std::string::npos) << o.result.err;
}

// What ssh may not be given is refused before ssh runs.
TEST_F(Remote, UnsafeTargetsAreRefused) {
  const std::pair<const char *, const char *> cases[] = {
      {"ssh:-oProxyCommand=x",
       "cartlink: LPT1: \"ssh:-oProxyCommand=x\": wants ssh:[USER@]HOST[:PORT][/PORTSPEC] with a "
       "host name\n"},
      {"ssh:host:99999",
       "cartlink: LPT1: \"ssh:host:99999\": the ssh port \"99999\" is no number from 1 to 65535\n"},
      {"ssh:host/$(reboot)",
       "cartlink: LPT1: \"ssh:host/$(reboot)\": the PORTSPEC \"$(reboot)\" holds characters that "
       "cannot cross the far end's shell\n"},
  };
  for (const auto &[where, err] : cases) {
    tool_outcome o = remote({"status"}, {}, {}, where);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.err, err);
  }
}

// gdb over ssh is GDB's pipe: its memory writes need write, its continue
// run; each refusal is an error reply to GDB and one line on stderr. The
// TCP server is not run there: refused in one line with the pipe instead.
TEST_F(Remote, GdbKeepsTheClassesOfTheServer) {
  process_options forced;
  forced.env["CARTLINK_TEST_FORCED"] = std::string(CARTLINK_PROGRAM) + " serve --stdio";
  forced.tool_shell = std::string("printf '%s' '") + GDB_PACKETS + "' | exec \"$0\" \"$@\"";
  tool_outcome o = remote({"gdb", "--stdio"}, {}, forced);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out,
            "+$PacketSize=4000;QStartNoAckMode+#0a+$00000000000000000000000000000000#00+$E02#a7"
            "+$00000000#80+$E02#a7+$OK#9a");
  EXPECT_EQ(o.result.err,
            "Cannot write 4 bytes at 0x80010000: memory writes need --allow write on this "
            "server.\nCannot start the program at 0x00000000: continue needs --allow run on "
            "this server.\n");
  EXPECT_EQ(ram(0x80010000, 4), bytes(4, 0));

  process_options never;
  never.env["CARTLINK_SSH"] = "/bin/false";
  o = run("cartlink", {"-P", "ssh:me@lab-pc:2222/2", "gdb", "--elf", "x.elf"}, {}, never);
  EXPECT_EQ(o.result.status, 2);
  EXPECT_EQ(o.result.err,
            "cartlink: over an ssh: port gdb serves GDB's pipe alone: target remote | cartlink -P "
            "ssh:me@lab-pc:2222/2 gdb --stdio\n");
}

// The classic tools drive the port themselves: an ssh: port is refused in
// one line that names cartlink, and the rest is their own text.
TEST_F(Remote, TheClassicToolsNameCartlinkForAnSshPort) {
  process_result r = run_alone("cartver", {}, "ssh:lab-pc");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "LPT1: ssh:lab-pc is another machine's port, which only cartlink reaches: cartlink -P "
            "ssh:lab-pc COMMAND\n");
  EXPECT_NE(r.status, 0);
}

// Ctrl-C on the client is a stop request: the far end's job stops as a
// local one does, and nothing is left of its file.
TEST_F(Remote, CtrlCStopsTheJobThere) {
  served_cartridge cartridge({"--no-batches"});
  ASSERT_TRUE(cartridge.ready());
  session_options options = ssh_session(cartridge, {"rom", "backup", "rom.bin"});
  options.cartridge = &cartridge;
  options.signal_after = "read";
  options.signal = SIGINT;
  session_result r = run_session(options);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "Reading the ROM...\nInterrupted.\n");
  EXPECT_FALSE(exists("rom.bin"));
  EXPECT_EQ(names(), (strings{"data.bin", "image.bin", "old.rom", "prog.exe"}));
}

// Bytes from the server that break the protocol end the session with one
// line, whatever they are.
TEST_F(Remote, AServerThatBreaksTheProtocolEndsTheSession) {
  const std::pair<std::string, const char *> cases[] = {
      {"printf '\\000\\020\\000\\001O'",
       "cartlink: ssh:test: the server broke the protocol: a message of 1048577 bytes (at most "
       "1048576)\n"},
      {"printf 'SSH-2.0-not a server\\r\\n'",
       "cartlink: ssh:test: the server broke the protocol: a message of 1397966893 bytes (at most "
       "1048576)\n"},
      {"printf '\\000\\000\\000\\001Z'",
       "cartlink: ssh:test: the server broke the protocol: an unknown message 'Z'\n"},
      {"true", "cartlink: ssh:test: the session ended before the server's hello\n"},
  };
  for (const auto &[server, err] : cases) {
    process_options fake;
    fake.env["CARTLINK_TEST_FORCED"] = server;
    tool_outcome o = remote({"status"}, {}, fake);
    EXPECT_EQ(o.result.status, 1) << server;
    EXPECT_EQ(o.result.err, err) << server;
  }
}

// Bytes from a client that break the protocol: the server says so on its
// stderr and in a Q message, and ends; it never crashes.
TEST_F(Remote, AClientThatBreaksTheProtocolEndsTheSession) {
  struct client_case {
    std::string stream;  // after the client's hello
    const char *err;
  };
  const std::string program = "cartlink 0.0.0";
  std::string hello = std::string("\0\0\0", 3) + char(1 + 4 + 4 + program.size()) + "H" +
                      std::string("\0\0\0\x01\0\0\0", 7) + char(program.size()) + program;
  const client_case cases[] = {
      {std::string("\0\x20\0\0", 4),
       "cartlink serve: the client broke the protocol: a message of 2097152 bytes (at most "
       "1048576); the session ends\n"},
      {std::string("\0\0\0\x02w\0", 6),
       "cartlink serve: the client broke the protocol: 'w' message with a field runs past the end "
       "of the message; the session ends\n"},
      {std::string("\0\0\0\x09w\0\0\0\x07\0\0\0\0", 13),
       "cartlink serve: the client broke the protocol: an answer 'w' (id 7) that nothing asked "
       "for; the session ends\n"},
      {std::string("\0\0\0\x04"
                   "B$c#",
                   8),
       "cartlink serve: the client broke the protocol: GDB's bytes with no gdb session open; "
       "the session ends\n"},
      {hello.substr(0, 10),
       "cartlink serve: the client broke the protocol: the connection ended "
       "inside a message; the session ends\n"},
  };
  for (const client_case &c : cases) {
    put("in.bin", hello + c.stream);
    process_options p;
    p.env["CARTLINK_LPT1"] = "";
    p.cwd = dir.string();
    p.argv = {"/bin/sh", "-c", "exec \"$0\" serve --stdio < in.bin", CARTLINK_PROGRAM};
    process_result r = run_process(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The hello, then the Q that says why.
    ASSERT_GE(r.out.size(), 5u);
    EXPECT_EQ(r.out[4], 'H');
    const std::string reason = c.err + std::string("cartlink serve: ").size();
    EXPECT_NE(r.out.find(reason.substr(0, reason.size() - 1)), std::string::npos);
  }
}

}  // namespace

namespace {

size_t count_of(const strings &log, const std::string &prefix) {
  return static_cast<size_t>(std::count_if(
      log.begin(), log.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

struct drop_case {
  const char *name;
  // Holds on the cartridge's log at the moment ssh is to be killed.
  std::function<bool(const strings &)> now;
  const char *rom_state;  // "" when either outcome is sound
};

void PrintTo(const drop_case &c, std::ostream *os) { *os << c.name; }

class RemoteDrop : public Remote, public ::testing::WithParamInterface<drop_case> {};

// The ssh process killed at each phase of a flash: before 'U' the job stops
// with the ROM as it was; once 'U' is out the server finishes the flash and
// its read-back with no client. Never a mixture, and the record that rom
// last shows says which.
TEST_P(RemoteDrop, LeavesTheOldRomOrTheNewOneAndSaysWhich) {
  const drop_case &c = GetParam();
  const fs::path state = dir / ".cartsim-served";
  fs::create_directory(state);
  // Programming takes long enough (some 100000 status reads, most of a
  // second) that a look at the log after the last writes of the send still
  // finds 'U' at work on a busy machine.
  served_cartridge cartridge(
      {"--state", state.string(), "--rom", path("old.rom"), "--flash-time", "100000"});
  ASSERT_TRUE(cartridge.ready());
  const std::string pid_file = path(".cartsim-ssh-pid");
  session_options options =
      ssh_session(cartridge, {"rom", "flash", "image.bin", "--backup", "before.bin"});
  options.env["CARTLINK_TEST_SSH_PID"] = pid_file;
  options.env["CARTLINK_CABLE_BATCHES"] = "1";  // sessions speak the byte protocol unless told
  options.signal = SIGWINCH;                    // never sent: the test kills ssh itself
  bool killed = false;
  off_t log_size = -1;
  options.signal_when = [&](pid_t) {
    if (killed) return false;
    // The log read only once its size has moved on: on two busy CPUs a
    // read of it every 10 ms would slow the flash it watches.
    struct stat st;
    if (stat(cartridge.log_path().c_str(), &st) != 0 || st.st_size == log_size) return false;
    log_size = st.st_size;
    if (!c.now(cartridge.log())) return false;
    std::ifstream in(pid_file);
    pid_t ssh = 0;
    if (in >> ssh && ssh > 0) killed = kill(ssh, SIGKILL) == 0;
    return false;
  };
  session_result r = run_session(options);
  ASSERT_TRUE(killed) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cartlink: ssh:test: the connection closed during the job; cartlink -P "
                       "ssh:test rom last tells how the flash ended\n"),
            std::string::npos)
      << r.err;

  // The server goes on alone, as far as its rules say, and keeps a record.
  std::string record;
  for (int i = 0; i < 2000 && record.find("rom_state=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record = last_flash_record();
  }
  ASSERT_NE(record.find("client_to_the_end=no\n"), std::string::npos) << record;
  ASSERT_TRUE(cartridge.wait_for_line("disconnect", 20));
  std::ifstream in(state / "rom.bin", std::ios::binary);
  const bytes now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes flashed = image;
  flashed.resize(ROM_SIZE, 0xFF);
  const bool unchanged = record.find("rom_state=unchanged\n") != std::string::npos;
  const bool verified = record.find("rom_state=verified\n") != std::string::npos;
  EXPECT_TRUE(unchanged || verified) << record;
  if (*c.rom_state) {
    EXPECT_NE(record.find(std::string("rom_state=") + c.rom_state + "\n"), std::string::npos)
        << record;
  }
  EXPECT_TRUE(unchanged ? now == old_rom : now == flashed);

  // The server's own copy of the ROM as it was, once it was read.
  if (record.find("kept_rom=/") != std::string::npos) {
    const std::string kept = record.substr(record.find("kept_rom=") + 9);
    std::ifstream copy(kept.substr(0, kept.find('\n')), std::ios::binary);
    EXPECT_EQ(bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>()),
              old_rom);
  }
}

const drop_case drop_cases[] = {
    {"reading the rom before",
     [](const strings &log) { return count_of(log, "read") > 16 && count_of(log, "write") == 0; },
     "unchanged"},
    {"sending the image", [](const strings &log) { return count_of(log, "write") > 16; },
     "unchanged"},
    // The kill lands at the end of the send or while the ROM is programmed
    // (the cartridge logs 'U' as it starts, then the log stands still until
    // the read-back), and either outcome must be whole.
    {"around programming",
     [](const strings &log) {
       return count_of(log, "write") >= 2000 &&
              (count_of(log, "flash") == 0 || log.back().rfind("flash", 0) == 0);
     },
     ""},
    {"reading the rom back",
     [](const strings &log) { return count_of(log, "flash") == 1 && count_of(log, "read") > 2064; },
     "verified"},
};

INSTANTIATE_TEST_SUITE_P(Phases, RemoteDrop, ::testing::ValuesIn(drop_cases),
                         [](const auto &info) { return test_name(info.param.name); });

}  // namespace

namespace {

// One job per port: while one client's session holds the port, a second
// one gets the port's "in use" message, as a second local run would.
TEST_F(Remote, ASecondClientFindsThePortInUse) {
  // The first job slow for seconds, its handshakes late, while the second
  // one runs: in batches the late reads cost the cartridge alone, not a
  // round trip each between two processes.
  served_cartridge cartridge({"--faults", "late=300"});
  ASSERT_TRUE(cartridge.ready());
  session_options first = ssh_session(cartridge, {"rom", "backup", "rom.bin"});
  first.env["CARTLINK_CABLE_BATCHES"] = "1";  // sessions speak the byte protocol unless told
  process_result second;
  first.signal = SIGINT;
  first.signal_when = [&](pid_t) {
    if (count_of(cartridge.log(), "read") == 0) return false;
    process_options p = over_ssh();
    p.argv = {CARTLINK_PROGRAM, "-P", "ssh:test", "status"};
    p.cwd = dir.string();
    p.env["CARTLINK_LPT1"] = cartridge.port();
    second = run_process(p);
    return true;
  };
  session_result r = run_session(first);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find(": in use by another program, which has the port claimed; try again "
                            "when it is done\n"),
            std::string::npos)
      << second.err;
}

// The progress line of a job over ssh is drawn here, from the server's
// events, as a local run draws it: never over a message, gone at the end.
TEST_F(Remote, TheProgressLineIsDrawnHere) {
  SKIP_WITHOUT_TERMINAL();
  served_cartridge cartridge({"--no-batches"});
  ASSERT_TRUE(cartridge.ready());
  session_options options = ssh_session(cartridge, {"get", "80010000", "1000", "ram.bin"});
  options.err = stream_to::terminal;
  session_result r = run_session(options);
  EXPECT_EQ(r.status, 0);
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, "Saved 4096 bytes from 0x80010000 to ram.bin.\n");
  EXPECT_FALSE(reading.drawn.empty());
  EXPECT_TRUE(reading.problems.empty());
  EXPECT_EQ(get("ram.bin").size(), 0x1000u);
}

}  // namespace

namespace {

// CARTLINK_LPTn=ssh:HOST is the same port as -P ssh:HOST.
TEST_F(Remote, AnSshPortInTheEnvironment) {
  process_options extra = over_ssh();
  tool_outcome here = local({"status"});
  // The far end's own LPT1 is the cartridge's socket, which the client's
  // environment names no more.
  extra.tool_shell = "CARTSIM_PORT=$CARTLINK_LPT1 CARTLINK_LPT1=ssh:test exec \"$0\" \"$@\"";
  extra.env["CARTLINK_TEST_FORCED"] =
      "CARTLINK_LPT1=$CARTSIM_PORT exec " + std::string(CARTLINK_PROGRAM) + " serve --stdio";
  tool_outcome there = run("cartlink", {"status"}, {"--rom", path("old.rom")}, extra);
  EXPECT_EQ(there.result.status, 0) << there.result.err;
  EXPECT_EQ(there.result.out, here.result.out);
  EXPECT_EQ(there.log, here.log);
}

// Doctor over a link that fails before the server's hello says what ssh
// said, in a check line with its fix.
TEST_F(Remote, DoctorTellsWhyTheLinkFailed) {
  const std::pair<const char *, const char *> cases[] = {
      {"echo 'sh: 1: cartlink: not found' >&2; exit 127",
       "fail  cartlink on test: not found: sh: 1: cartlink: not found; install cartlink there, on "
       "the PATH of a non-interactive login\n"},
      {"echo 'me@test: Permission denied (publickey).' >&2; exit 255",
       "fail  ssh: authentication refused by test: me@test: Permission denied (publickey).; put "
       "your public key in ~/.ssh/authorized_keys there (ssh-copy-id test)\n"},
      {"echo 'ssh: connect to host test port 22: Connection refused' >&2; exit 255",
       "fail  ssh: test is not reachable: ssh: connect to host test port 22: Connection refused; "
       "check the name and port, and that sshd runs there (ssh test)\n"},
      // ssh's own lines end in "\r\n".
      {"printf 'me@test: Permission denied (publickey).\\r\\n' >&2; exit 255",
       "fail  ssh: authentication refused by test: me@test: Permission denied (publickey).; put "
       "your public key in ~/.ssh/authorized_keys there (ssh-copy-id test)\n"},
  };
  for (const auto &[far_end, out] : cases) {
    process_options fake;
    fake.env["CARTLINK_TEST_FORCED"] = far_end;
    tool_outcome o = remote({"doctor"}, {}, fake);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.out, out);
  }
  // The fix names the far end as the user gave it.
  process_options fake;
  fake.env["CARTLINK_TEST_FORCED"] = "echo 'me@test: Permission denied (publickey).' >&2; exit 255";
  EXPECT_EQ(remote({"doctor"}, {}, fake, "ssh:me@test:2222").result.out,
            "fail  ssh: authentication refused by test: me@test: Permission denied (publickey).; "
            "put your public key in ~/.ssh/authorized_keys there (ssh-copy-id -p 2222 me@test)\n");
}

// With --json the link's checks lead doctor's list, whether the far end's
// doctor ran or the link failed before it.
TEST_F(Remote, DoctorJsonHasTheLinksChecks) {
  tool_outcome o = remote({"--json", "doctor"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  auto check = [&](const char *index, const char *field) {
    return json_at(o.result.out, {"checks", index, field});
  };
  EXPECT_EQ(check("0", "check"), "\"ssh\"");
  EXPECT_EQ(check("0", "text"), "\"test answered, without a question (BatchMode)\"");
  EXPECT_EQ(check("1", "check"), "\"cartlink on test\"");
  EXPECT_EQ(check("1", "text").substr(0, 10), "\"cartlink ");
  EXPECT_EQ(check("2", "check"), "\"allowed\"");
  EXPECT_EQ(check("2", "text").substr(0, 25), "\"read,write,run,flash on ");
  EXPECT_EQ(check("3", "check"), "\"real port\"");  // the far end's first
  EXPECT_EQ(json_at(o.result.out, {"ok"}), "true");

  process_options fake;
  fake.env["CARTLINK_TEST_FORCED"] = "echo 'me@test: Permission denied (publickey).' >&2; exit 255";
  o = remote({"--json", "doctor"}, {}, fake);
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err,
            "me@test: Permission denied (publickey).\n"
            "cartlink: ssh:test: authentication refused by test: me@test: Permission denied "
            "(publickey).\n");
  EXPECT_EQ(o.result.out,
            "{\"command\": \"doctor\", \"port\": 1, \"ok\": false, \"result\": \"error\", "
            "\"device\": \"ssh:test\", \"port_kind\": \"ssh\", \"link\": \"before the job\", "
            "\"checks\": [{\"check\": \"ssh\", \"status\": \"fail\", \"text\": "
            "\"authentication refused by test: me@test: Permission denied (publickey).\", "
            "\"fix\": \"put your public key in ~/.ssh/authorized_keys there (ssh-copy-id "
            "test)\"}], \"message\": \"cartlink: ssh:test: authentication refused by test: "
            "me@test: Permission denied (publickey).\"}\n");
}

}  // namespace

namespace {

// With --json a link that fails still ends the run with one object.
TEST_F(Remote, ALinkThatFailsIsOneJsonObject) {
  process_options fake;
  fake.env["CARTLINK_TEST_FORCED"] = "exit 255";
  tool_outcome o = remote({"--json", "rom", "backup", "rom.bin"}, {}, fake);
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out,
            "{\"command\": \"rom backup\", \"port\": 1, \"ok\": false, \"result\": \"error\", "
            "\"device\": \"ssh:test\", \"port_kind\": \"ssh\", \"link\": \"before the job\", "
            "\"message\": \"cartlink: ssh:test: the session ended before the server's hello (ssh "
            "exit status 255)\"}\n");
  EXPECT_FALSE(exists("rom.bin"));
}

}  // namespace

namespace {

// After a flash over ssh, rom last there tells how it ended, where the
// server's copy of the ROM as it was is, and how to put it back.
TEST_F(Remote, RomLastTellsHowTheLastFlashEnded) {
  tool_outcome none = remote({"rom", "last"});
  EXPECT_EQ(none.result.status, 0);
  EXPECT_EQ(none.result.out, "No flash has been served on this machine.\n");
  // An image that differs from the ROM in one block: one to send, not 2048.
  bytes near = old_rom;
  near[0x40000] ^= 0xFF;
  put("image.bin", near);
  ASSERT_EQ(remote({"rom", "flash", "image.bin", "--backup", "before.bin"}).result.status, 0);
  tool_outcome o = remote({"rom", "last"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_TRUE(o.log.empty());  // no cartridge is spoken to
  const std::string kept =
      (xdg / "cartlink").string() + "/rom-before-flash-[0-9]{8}-[0-9]{6}\\.bin";
  EXPECT_TRUE(std::regex_match(
      any_socket(o.result.out),
      std::regex("The last flash served here: image\\.bin on LPT1 \\(unix:SOCKET\\), "
                 "[0-9-]{10} [0-9:]{8} UTC, exit status 0, the client there to its end\\.\n"
                 "The ROM holds the image: it was read back and verified\\.\n"
                 "The ROM as it was before is kept in " +
                 kept + "\nTo put it back, on this machine: cartlink rom flash " + kept + "\n")))
      << o.result.out;
}

}  // namespace

namespace {

// The lines without the clock and the durations.
std::string without_times(const std::string &text) {
  const std::string no_clock = std::regex_replace(
      text,
      std::regex("(^|\n)([0-9]{4}-[0-9]{2}-[0-9]{2} )?[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "),
      "$1");
  return std::regex_replace(no_clock, std::regex(", [0-9.]+ ms"), ", T ms");
}

// The -v lines come back on stderr and the --log lines into the client's
// file, as a local run writes them (but for the clock).
TEST_F(Remote, VerboseAndLogLinesAreTheLocalOnes) {
  const strings args = {"-v", "--log", "link.log", "get", "80010000", "100", "a.bin"};
  tool_outcome here = local(args);
  const bytes here_log = get("link.log"), here_data = get("a.bin");
  fs::remove(dir / "link.log");
  fs::remove(dir / "a.bin");
  tool_outcome there = remote(args);
  EXPECT_EQ(there.result.status, 0) << there.result.err;
  EXPECT_EQ(without_times(there.result.err), without_times(here.result.err));
  const bytes there_log = get("link.log");
  EXPECT_FALSE(there_log.empty());
  EXPECT_EQ(without_times(std::string(there_log.begin(), there_log.end())),
            without_times(std::string(here_log.begin(), here_log.end())));
  EXPECT_EQ(get("a.bin"), here_data);
}

}  // namespace

namespace {

// Ctrl-C while the job there waits for standard input here: the stop
// reaches the job, which ends as a local one does.
TEST_F(Remote, CtrlCWhileTheJobReadsStandardInput) {
  served_cartridge cartridge;
  ASSERT_TRUE(cartridge.ready());
  ASSERT_EQ(mkfifo(path("input").c_str(), 0600), 0);
  process_options p = over_ssh();
  p.argv = {"/bin/sh", "-c", "exec 3<>\"$1\"; exec \"$0\" -P ssh:test put - 80010000 <\"$1\"",
            CARTLINK_PROGRAM, path("input")};
  p.env["CARTLINK_LPT1"] = cartridge.port();
  p.cwd = dir.string();
  p.signal = SIGINT;
  p.signal_when = [started = std::chrono::steady_clock::now()](pid_t) {
    return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
  };
  p.time_limit_seconds = 20;
  process_result r = run_process(p);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "Interrupted.\n");
}

}  // namespace
