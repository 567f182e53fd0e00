// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command against the emulated cartridge: what a user sees on
// stdout and stderr, the exit status, the files left behind, and what the
// cartridge was told.
#include <regex>
#include <sstream>

#include "address_space_limit.h"
#include "json_query.h"
#include "test_files.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

const std::string cartlink = CARTLINK_PROGRAM;

class Cartlink : public ToolE2E {
protected:
  tool_outcome cl(const strings &args, const strings &sim_options = {}) {
    return run(cartlink, args, sim_options);
  }
};

// Every malformed number, port and command line is refused with one line
// and status 2 before the port is touched: the cartridge never hears of it.
TEST_F(Cartlink, UsageErrorsAreRefusedBeforeThePortIsTouched) {
  const struct {
    strings args;
    const char *err;
  } cases[] = {
      {{"get", "0x", "10", "f"}, "cartlink: address \"0x\": no hexadecimal digits after 0x\n"},
      {{"get", "", "10", "f"}, "cartlink: address \"\": empty, wants a hexadecimal number\n"},
      {{"get", "8001g000", "10", "f"},
       "cartlink: address \"8001g000\": 'g' is not a hexadecimal digit\n"},
      {{"get", "0x80010000x", "10", "f"},
       "cartlink: address \"0x80010000x\": 'x' is not a hexadecimal digit\n"},
      {{"get", "180010000", "10", "f"},
       "cartlink: address \"180010000\": more than eight hexadecimal digits\n"},
      {{"get", "80010000", " 10", "f"}, "cartlink: size \" 10\": ' ' is not a hexadecimal digit\n"},
      {{"get", "80010000", "0", "f"}, "cartlink: size \"0\": a size of 0 moves nothing\n"},
      {{"get", "80010000", "0x0000", "f"},
       "cartlink: size \"0x0000\": a size of 0 moves nothing\n"},
      {{"get", "ffffff00", "101", "f"},
       "cartlink: size \"101\": from 0xffffff00 the range runs past 0xffffffff\n"},
      {{"put", "f", "8001\x01"},
       "cartlink: address \"8001\\x01\": byte 0x01 is not a hexadecimal digit\n"},
      {{"-p", "5", "status"}, "cartlink: port \"5\": wants a port number from 1 to 4\n"},
      {{"status", "--port=0"}, "cartlink: port \"0\": wants a port number from 1 to 4\n"},
      {{"-p12", "status"}, "cartlink: port \"12\": wants a port number from 1 to 4\n"},
      {{"status", "-p"}, "cartlink: option -p wants a value\n"},
      {{"status", "--frobnicate"}, "cartlink: unknown option \"--frobnicate\"\n"},
      {{"--quiet=yes", "status"}, "cartlink: option --quiet takes no value\n"},
      {{"launch"}, "cartlink: unknown command \"launch\" (cartlink --help lists them)\n"},
      {{"get", "80010000", "10"}, "cartlink: missing arguments: cartlink get ADDR SIZE FILE|-\n"},
      {{"status", "extra"}, "cartlink: too many arguments: cartlink status\n"},
      {{"rom", "info", "a", "b"}, "cartlink: too many arguments: cartlink rom info [FILE]\n"},
      {{"put", "f"}, "cartlink: missing arguments: cartlink put [--force] FILE|- ADDR\n"},
      {{"rom"}, "cartlink: rom wants backup, verify, flash, info or last\n"},
      {{"rom", "erase", "f"},
       "cartlink: unknown rom command \"erase\" (backup, verify, flash, info or last)\n"},
      {{"get", "80010000", "10", "f", "--no-verify"},
       "cartlink: --no-verify belongs to rom flash only\n"},
      {{"rom", "verify", "f", "--full"}, "cartlink: --full belongs to rom flash only\n"},
      {{"status", "--force"},
       "cartlink: --force belongs to run, put, rom backup and rom flash only\n"},
      {{"--device=", "status"},
       "cartlink: option --device wants a device (parport:NAME, a device path, unix:PATH or "
       "ssh:HOST)\n"},
      {{"status", "-P"}, "cartlink: option -P wants a value\n"},
      {{"--device", "tcp:localhost:4000", "status"},
       "cartlink: option --device: tcp:localhost:4000 is of no port kind (tcp:); give "
       "parport:NAME, a device path, unix:PATH or ssh:HOST\n"},
      {{"doctor", "-P", "serial:/dev/ttyS0"},
       "cartlink: option -P: serial:/dev/ttyS0 is of no port kind (serial:); give parport:NAME, a "
       "device path, unix:PATH or ssh:HOST\n"},
      {{"status", "--log="}, "cartlink: option --log wants a file name\n"},
      {{"-v=1", "status"}, "cartlink: unknown option \"-v=1\"\n"},
      {{"doctor", "now"}, "cartlink: too many arguments: cartlink doctor\n"},
      {{"-P", "unix:/x", "flashrom", "f"},
       "cartlink: options go after flashrom's name, in its own form (flashrom -p2 ...)\n"},
      {{"get", "80010000", "10", "f", "--zero-bss"}, "cartlink: --zero-bss belongs to run only\n"},
      {{"rom", "flash", "f", "--backup", "b", "--no-backup"},
       "cartlink: --backup and --no-backup exclude each other\n"},
      {{"rom", "flash", "f", "--backup", "-"},
       "cartlink: option --backup wants a file: a backup on standard output is no file that rom "
       "flash could put back\n"},
      {{"-q", "flashrom", "f"},
       "cartlink: options go after flashrom's name, in its own form (flashrom -p2 ...)\n"},
      // Control bytes of a word are shown escaped: the refusal stays one
      // line, and the terminal takes no command from it.
      {{"-p", "3\x1b[2J"}, "cartlink: port \"3\\x1b[2J\": wants a port number from 1 to 4\n"},
      {{"status", "--\x1b]0;title\x07"}, "cartlink: unknown option \"--\\x1b]0;title\\x07\"\n"},
      {{"la\nunch"}, "cartlink: unknown command \"la\\x0aunch\" (cartlink --help lists them)\n"},
      {{"rom", "er\tase", "f"},
       "cartlink: unknown rom command \"er\\x09ase\" (backup, verify, flash, info or last)\n"},
      {{}, nullptr},
  };
  for (const auto &c : cases) {
    tool_outcome o = cl(c.args);
    std::string what =
        c.args.empty() ? "(no words)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(o.result.status, 2) << what;
    if (c.err)
      EXPECT_EQ(o.result.err, c.err) << what;
    else
      EXPECT_EQ(o.result.err.rfind("usage: cartlink [OPTIONS] COMMAND [ARGS]\n", 0), 0u)
          << o.result.err;
    EXPECT_EQ(o.result.out, "") << what;
    EXPECT_EQ(o.log, strings{}) << what;
    EXPECT_EQ(o.disconnect, "") << what << ": the cartridge saw a connection";
  }
  EXPECT_EQ(names(), strings{});  // no file f, nothing else either
}

TEST_F(Cartlink, HelpAndVersionGoToStdout) {
  tool_outcome help = cl({"--help"});
  EXPECT_EQ(help.result.status, 0);
  EXPECT_EQ(help.result.out.rfind("usage: cartlink [OPTIONS] COMMAND [ARGS]\n", 0), 0u);
  tool_outcome rom = cl({"help", "rom"});
  EXPECT_EQ(rom.result.status, 0);
  EXPECT_EQ(rom.result.out.rfind("usage: cartlink rom backup [--force] FILE\n", 0), 0u);
  const std::string put_help = cl({"put", "--help"}).result.out;
  EXPECT_EQ(put_help.rfind("usage: cartlink put [--force] FILE|- ADDR\n", 0), 0u);
  EXPECT_NE(put_help.find("Works with the QNL3 reflash tool or a game"), std::string::npos);
  tool_outcome version = cl({"--version"});
  EXPECT_EQ(version.result.status, 0);
  EXPECT_EQ(version.result.out.rfind("cartlink 0.1.0\nbuilt ", 0), 0u) << version.result.out;
  EXPECT_EQ(help.log, strings{});
}

TEST_F(Cartlink, StatusShowsTheModeAndTheVersionRecordEscaped) {
  tool_outcome o = cl({"status"}, {"--mode", "game", "--version-record", "010203:a\"b\\c\x01\x7f"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "mode:    0x02 (game)\nversion: 01020307 \"a\\\"b\\\\c\\x01\\x7f\"\n");
  EXPECT_EQ(o.result.err, "");
  EXPECT_EQ(o.log, (strings{"wake", "mode 02", "version"}));

  tool_outcome j = cl({"--json", "status"});
  EXPECT_EQ(j.result.status, 0);
  EXPECT_EQ(json_at(j.result.out, {"mode"}), "72");
  EXPECT_EQ(json_at(j.result.out, {"mode_name"}), "\"reflash\"");
  EXPECT_EQ(json_at(j.result.out, {"version"}), "\"0301001a\"");
  EXPECT_EQ(json_at(j.result.out, {"version_text"}), "\"cartsim emulated cartridge\"");
  EXPECT_EQ(json_at(j.result.out, {"ok"}), "true");

  for (const char *mode : {"nogame", "7e"}) {
    tool_outcome m = cl({"status"}, {"--mode", mode});
    EXPECT_EQ(m.result.out.substr(0, m.result.out.find('\n') + 1),
              mode == std::string("nogame") ? "mode:    0x01 (no game)\n"
                                            : "mode:    0x7e (unknown program)\n");
  }
}

TEST_F(Cartlink, StatusWithoutACartridgeFailsWithStatus1) {
  process_result r = run_alone(cartlink, {"status"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // An empty CARTLINK_LPT1 is a port switched off, not a dead cartridge.
  EXPECT_EQ(r.err,
            "The cartridge does not answer on LPT1 (switched off: CARTLINK_LPT1 is empty). Run "
            "cartlink doctor for a check of the port.\n");
}

// A port that does not open: the job says which it was and where to look.
TEST_F(Cartlink, ALinkFailureNamesTheDeviceAndTheNextStep) {
  process_result r = run_alone(cartlink, {"status"}, "unix:" + path("none.sock"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "LPT1: cannot connect to unix:" + path("none.sock") +
                       ": No such file or directory\nThe cartridge does not answer on LPT1 (unix:" +
                       path("none.sock") +
                       ", which did not open). Run cartlink doctor for a check of the port.\n");
}

// A CARTLINK_LPTn of a kind there is not (another cable's scheme) is a
// usage error for the commands that use the port, before it is touched;
// ports lists it as an entry that does not open.
TEST_F(Cartlink, AVariableOfNoPortKindIsAUsageError) {
  for (const char *command : {"status", "doctor"}) {
    process_result r = run_alone(cartlink, {command}, "tcp:localhost:4000");
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(r.err,
              "cartlink: CARTLINK_LPT1: tcp:localhost:4000 is of no port kind (tcp:); give "
              "parport:NAME, a device path, unix:PATH or ssh:HOST\n")
        << command;
    EXPECT_EQ(r.out, "") << command;
  }
  process_result p = run_alone(cartlink, {"ports"}, "tcp:localhost:4000");
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("LPT1  CARTLINK_LPT1=tcp:localhost:4000  does not open: "
                       "CARTLINK_LPT1=tcp:localhost:4000 is neither unix:PATH nor parport:NAME\n"),
            std::string::npos)
      << p.out;
}

// doctor on the virtual cable: no kernel port is looked at, and a far end
// that does not answer the wake-up is what to check, not the PSX's power
// or the BIOS.
TEST_F(Cartlink, DoctorOnTheCableLooksAtItsFarEnd) {
  tool_outcome o = cl({"doctor"}, {"--faults", "wake=1"});
  EXPECT_EQ(o.result.status, 1);
  const std::string &out = o.result.out;
  EXPECT_EQ(out.rfind("skip  real port: LPT1 is the virtual cable unix:", 0), 0u) << out;
  const std::string fix = "; check that what serves unix:";
  const size_t wake = out.find("fail  wake-up: no answer on LPT1 (unix:");
  ASSERT_NE(wake, std::string::npos) << out;
  EXPECT_NE(out.find(fix, wake), std::string::npos) << out;
  EXPECT_NE(out.find(" (cartsim serve) is running and answers as the cartridge\n", wake),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("BIOS"), std::string::npos) << out;
  EXPECT_EQ(out.find("the PSX on"), std::string::npos) << out;
}

// --device takes the place of CARTLINK_LPTn (here pointing nowhere), in
// either spelling; the result names the cable it reached.
TEST_F(Cartlink, DeviceOptionChoosesThePort) {
  for (const char *form : {"--device \"$d\"", "-P\"$d\"", "--device=\"$d\""}) {
    process_options extra;
    extra.tool_shell =
        std::string("d=$CARTLINK_LPT1; CARTLINK_LPT1=unix:/nonexistent exec \"$0\" ") + form +
        " \"$@\"";
    tool_outcome o = run(cartlink, {"--json", "status"}, {}, extra);
    EXPECT_EQ(o.result.status, 0) << form << o.result.err;
    EXPECT_EQ(json_at(o.result.out, {"port_kind"}), "\"cable\"") << form;
    EXPECT_EQ(json_at(o.result.out, {"device"}).rfind("\"unix:/", 0), 0u) << o.result.out;
    EXPECT_EQ(o.log, (strings{"wake", "mode 48", "version"})) << form;
  }
}

// -v: one line per cartridge command on stderr, a retried block with its
// try; -vv adds the handshake figures; --log writes them with the date
// whatever the verbosity, and leaves stderr as it is without -v.
TEST_F(Cartlink, VerboseShowsOneLinePerCommand) {
  tool_outcome v = cl({"-v", "get", "80010000", "300", "f.bin"}, {"--faults", "checksum=1"});
  EXPECT_EQ(v.result.status, 0) << v.result.err;
  std::vector<std::string> commands;
  std::istringstream err(v.result.err);
  const std::regex line_shape(R"(^\d\d:\d\d:\d\d\.\d{3} (.*), \d+\.\d ms$)");
  for (std::string l; std::getline(err, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line_shape)) commands.push_back(m[1]);
  }
  EXPECT_EQ(commands,
            (strings{"wake-up: answered, try 1", "mode: 0x48, try 1", "wake-up: answered, try 1",
                     "read 0x80010000+0x100: checksum ok, try 1",
                     "read 0x80010100+0x100: checksum wrong, try 1",
                     "read 0x80010100+0x100: checksum ok, try 2",
                     "read 0x80010200+0x100: checksum ok, try 1", "mode: 0x48, try 1"}))
      << v.result.err;

  tool_outcome vv = cl({"-vv", "get", "80010000", "100", "g.bin"});
  EXPECT_TRUE(std::regex_search(
      vv.result.err,
      std::regex(R"(read 0x80010000\+0x100: checksum ok, try 1, \d+\.\d ms; 552 nibbles, \d+ )"
                 R"(status reads \(\d+\.\d a nibble\), longest wait \d+ of \d+\n)")))
      << vv.result.err;

  tool_outcome quiet = cl({"get", "80010000", "100", "h.bin"});
  tool_outcome logged = cl({"--log", "run.log", "get", "80010000", "100", "h.bin"});
  EXPECT_EQ(logged.result.err, quiet.result.err);
  const std::string log = read_text(path("run.log"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} wake-up: answered, try 1, )")))
      << log;
  EXPECT_NE(log.find(" read 0x80010000+0x100: checksum ok, try 1, "), std::string::npos) << log;

  tool_outcome unwritable = cl({"--log", path("no/such/dir/x.log"), "status"});
  EXPECT_EQ(unwritable.result.status, 1);
  EXPECT_EQ(unwritable.result.err, "cartlink: cannot write the log " + path("no/such/dir/x.log") +
                                       ": No such file or directory\n");
  EXPECT_EQ(unwritable.log, strings{});
}

// The classic tools take the same log from CARTLINK_LOG; what they print
// stays as it was.
TEST_F(Cartlink, ClassicToolsWriteTheLogOfCartlinkLog) {
  tool_outcome plain = run("dumpram", {"a.bin", "80010000", "100"});
  process_options extra;
  extra.env["CARTLINK_LOG"] = path("classic.log");
  tool_outcome logged = run("dumpram", {"b.bin", "80010000", "100"}, {}, extra);
  EXPECT_EQ(logged.result.status, plain.result.status);
  EXPECT_EQ(logged.result.err, plain.result.err);
  EXPECT_EQ(logged.result.out, "80010000 to 800100ff > [b.bin], Using LPT1.\n");
  const std::string log = read_text(path("classic.log"));
  EXPECT_NE(log.find(" read 0x80010000+0x100: checksum ok, try 1, "), std::string::npos) << log;
}

TEST_F(Cartlink, PortsListsTheFourEntries) {
  tool_outcome o = cl({"--json", "ports"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(json_at(o.result.out, {"entries", "0", "source"}), "\"CARTLINK_LPT1\"");
  EXPECT_EQ(json_at(o.result.out, {"entries", "0", "usable"}), "true");
  EXPECT_EQ(json_at(o.result.out, {"entries", "0", "base"}), "\"0x378\"");
  EXPECT_EQ(json_at(o.result.out, {"entries", "1", "value"}), "\"\"");
  EXPECT_EQ(json_at(o.result.out, {"entries", "1", "usable"}), "false");
  EXPECT_EQ(json_at(o.result.out, {"entries", "3", "lpt"}), "4");
  EXPECT_EQ(o.log, strings{});  // nothing was said to the cartridge

  tool_outcome text = cl({"ports"});
  EXPECT_EQ(text.result.out.find("LPT2  CARTLINK_LPT2=  switched off\n"),
            text.result.out.find("LPT2"));
}

TEST_F(Cartlink, PutWritesAFileOrStandardInputToPsxMemory) {
  const std::vector<uint8_t> data = pattern(600, 9);
  put("data.bin", data);
  tool_outcome o =
      cl({"put", "data.bin", "0x80010000"}, {"--mode", "game", "--faults", "checksum=1"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err,
            "Block at 0x80010100: 1 try with a wrong checksum.\nWrote 600 bytes to 0x80010000 "
            "(RAM).\n");
  EXPECT_EQ(ram(0x80010000, data.size()), data);

  // Standard input, from a shell so that the file is its stdin.
  tool_outcome in = run("/bin/sh", {"-c", "exec \"$0\" --json put - 1f800000 < data.bin", cartlink},
                        {"--mode", "game"});
  EXPECT_EQ(in.result.status, 0) << in.result.err;
  EXPECT_EQ(json_at(in.result.out, {"size"}), "600");
  EXPECT_EQ(json_at(in.result.out, {"written"}), "600");
  EXPECT_EQ(json_at(in.result.out, {"region"}), "\"scratchpad\"");
  EXPECT_EQ(json_at(in.result.out, {"address"}), "\"0x1f800000\"");
  EXPECT_EQ(in.result.err, "Wrote 600 bytes to 0x1f800000 (scratchpad).\n");
  EXPECT_EQ(ram(0x1F800000, data.size()), data);

  // Data that would run past 0xffffffff is refused before the port is
  // touched: a file as a usage error, standard input once it is read.
  tool_outcome past = cl({"put", "data.bin", "ffffff00"}, {"--mode", "game"});
  EXPECT_EQ(past.result.status, 2);
  EXPECT_EQ(past.result.err,
            "cartlink: address \"ffffff00\": \"data.bin\" holds 600 bytes from 0xffffff00 run past "
            "0xffffffff\n");
  EXPECT_EQ(past.log, strings{});
  // A name with a control byte in it reaches the terminal escaped.
  put("new\x1b[2Jpage.bin", data);
  EXPECT_EQ(
      cl({"put", "new\x1b[2Jpage.bin", "ffffff00"}, {"--mode", "game"}).result.err,
      "cartlink: address \"ffffff00\": \"new\\x1b[2Jpage.bin\" holds 600 bytes from 0xffffff00 "
      "run past 0xffffffff\n");
  EXPECT_EQ(cl({"put", "data.bin", "fffffda8"}, {"--mode", "game"}).result.status,
            0);  // ends at 0xffffffff
  tool_outcome piped =
      run("/bin/sh", {"-c", "exec \"$0\" put - ffffff00 < data.bin", cartlink}, {"--mode", "game"});
  EXPECT_EQ(piped.result.status, 1);
  EXPECT_EQ(piped.result.err, "Standard input does not fit between 0xffffff00 and 0xffffffff.\n");
  EXPECT_EQ(piped.log, strings{});
}

// While the reflash tool runs, a put over it in any RAM window or mirror is
// refused before a block goes out, and a RAM mirror past the first 2 MiB
// always is; --force writes them. In a game the tool's place is free RAM.
// (Every run starts from a fresh cartridge.)
TEST_F(Cartlink, PutKeepsTheRunningReflashToolAndTheKernel) {
  put("data.bin", pattern(0x200, 4));
  const std::string tool = "would overwrite the reflash tool, which runs at ";
  const std::string mirror = "would reach a mirror of main RAM past its first 2 MiB at ";
  const std::string kernel = "would overwrite the kernel's RAM at ";
  const std::string vectors = " (exception vectors and BIOS data)";
  const struct {
    const char *mode;
    const char *address;
    std::string err;  // empty: written
  } cases[] = {
      {"reflash", "801eff00", tool + "0x801f0000 to 0x801fffff"},
      {"reflash", "801ffff0", tool + "0x801f0000 to 0x801fffff"},
      {"reflash", "001f8000", tool + "0x001f0000 to 0x001fffff"},
      {"reflash", "a01f0000", tool + "0xa01f0000 to 0xa01fffff"},
      {"reflash", "803f0000", mirror + "0x803f0000, whose bytes land at 0x801f0000"},
      {"game", "801fff00", mirror + "0x80200000, whose bytes land at 0x80000000"},
      {"game", "a0600000", mirror + "0xa0600000, whose bytes land at 0xa0000000"},
      {"game", "80000000", kernel + "0x80000000 to 0x8000ffff" + vectors},
      {"reflash", "8000ff00", kernel + "0x80000000 to 0x8000ffff" + vectors},
      {"game", "00001000", kernel + "0x00000000 to 0x0000ffff" + vectors},
      {"game", "a000fe01", kernel + "0xa0000000 to 0xa000ffff" + vectors},
      {"reflash", "80010000", ""},  // the first byte past the kernel's RAM
      {"reflash", "801efe00", ""},  // ends at the tool's first byte
      {"game", "801f0000", ""},
      {"reflash", "1f800000", ""},
  };
  for (const auto &c : cases) {
    const std::string what = std::string(c.mode) + " " + c.address;
    tool_outcome o = cl({"put", "data.bin", c.address}, {"--mode", c.mode});
    const std::string mode_line = c.mode[0] == 'r' ? "mode 48" : "mode 02";
    if (c.err.empty()) {
      EXPECT_EQ(o.result.status, 0) << what << ": " << o.result.err;
      EXPECT_EQ(ram(std::stoul(c.address, nullptr, 16), 0x200), pattern(0x200, 4)) << what;
      continue;
    }
    EXPECT_EQ(o.result.status, 1) << what;
    EXPECT_EQ(o.result.err, "Cannot put data.bin: 512 bytes from 0x" + std::string(c.address) +
                                " on " + c.err + "; --force writes them all the same.\n")
        << what;
    EXPECT_EQ(o.log, (strings{"wake", mode_line, "wake", mode_line})) << what;
  }

  tool_outcome forced = cl({"--json", "put", "--force", "data.bin", "801fff00"});
  EXPECT_EQ(forced.log, (strings{"wake", "mode 48", "wake", "write 801fff00+256 checksum ok",
                                 "reflash tool destroyed"}));
  EXPECT_EQ(forced.result.status, 1);
  EXPECT_EQ(json_at(forced.result.out, {"written"}), "256");
  EXPECT_EQ(json_at(forced.result.out, {"warnings"}), "[]");

  // --force writes over the kernel's RAM, with a warning line first.
  const std::string warning =
      "Warning: data.bin at 0x8000ff00 overwrites the kernel's RAM at 0x80000000 to 0x8000ffff "
      "(exception vectors and BIOS data); the PSX may crash.";
  tool_outcome over_kernel = cl({"--json", "put", "--force", "data.bin", "8000ff00"});
  EXPECT_EQ(over_kernel.result.status, 0) << over_kernel.result.err;
  EXPECT_EQ(over_kernel.result.err, warning + "\nWrote 512 bytes to 0x8000ff00 (RAM).\n");
  EXPECT_EQ(json_at(over_kernel.result.out, {"warnings"}), "[\"" + warning + "\"]");
  EXPECT_EQ(ram(0x8000ff00, 0x200), pattern(0x200, 4));
}

// A stream is never held whole: /dev/zero from address 0x10000 is refused
// once the read-ahead shows it reaches the tool, under a memory limit that
// holding it whole would break.
TEST_F(Cartlink, PutFromAnEndlessStreamEndsWithOneLine) {
  SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  for (const char *mode : {"reflash", "game"}) {
    tool_outcome o = run(
        "/bin/sh", {"-c", "ulimit -v 1000000; exec \"$0\" --json put /dev/zero 10000", cartlink},
        {"--mode", mode});
    EXPECT_EQ(o.result.status, 1) << mode;
    EXPECT_EQ(json_at(o.result.out, {"size"}), "null");
    EXPECT_EQ(json_at(o.result.out, {"written"}), "0");
    EXPECT_EQ(
        o.result.err,
        std::string("Cannot put /dev/zero: at least 2097153 bytes from 0x00010000 on would ") +
            (mode[0] == 'r'
                 ? "overwrite the reflash tool, which runs at 0x001f0000 to 0x001fffff"
                 : "reach a mirror of main RAM past its first 2 MiB at 0x00200000, whose "
                   "bytes land at 0x00000000") +
            "; --force writes them all the same.\n")
        << mode;
  }
}

// A stream from outside RAM is longer than the read-ahead can settle: it is
// written as it comes and stopped before the block that would reach the
// kernel's RAM. 3 MiB, so the cartridge runs in cartlink's process.
TEST_F(Cartlink, PutStopsALongStreamBeforeTheKernel) {
  in_process = true;
  tool_outcome o = run("cartlink", {"--json", "put", "/dev/zero", "7fd00000"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.err,
            "Stopped /dev/zero after 3145728 bytes: the next would overwrite the kernel's RAM at "
            "0x80000000 to 0x8000ffff (exception vectors and BIOS data); --force writes them all "
            "the same.\n");
  EXPECT_EQ(json_at(o.result.out, {"written"}), "3145728");
  EXPECT_EQ(json_at(o.result.out, {"region"}), "\"other\"");
  ASSERT_EQ(o.log.size(), 3u + 0x300000 / 256 + 1);
  EXPECT_EQ(o.log[o.log.size() - 2], "write 7fffff00+256 checksum ok");
  EXPECT_EQ(o.log.back(), "mode 48");
}

TEST_F(Cartlink, GetSavesMemoryToAFileOrStandardOutput) {
  const std::vector<uint8_t> data = pattern(0x300, 11);
  put("mem.bin", data);
  tool_outcome o = cl({"--json", "get", "80010000", "300", "back.bin"},
                      {"--mode", "game", "--load", "mem.bin@80010000", "--faults", "checksum=0:1"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(get("back.bin"), data);
  EXPECT_EQ(json_at(o.result.out, {"failed_tries"}), "[{\"address\":\"0x80010000\",\"tries\":2}]");
  EXPECT_EQ(json_at(o.result.out, {"size"}), "768");
  EXPECT_EQ(o.result.err,
            "Block at 0x80010000: 2 tries with a wrong checksum.\nSaved 768 bytes from 0x80010000 "
            "to back.bin.\n");

  // To stdout: the bytes and nothing else, also with --json.
  tool_outcome s = cl({"--json", "get", "80010000", "300", "-"},
                      {"--mode", "game", "--load", "mem.bin@80010000"});
  EXPECT_EQ(s.result.status, 0);
  EXPECT_EQ(s.result.out, std::string(data.begin(), data.end()));
  EXPECT_EQ(s.result.err, "");

  // A failed run leaves an existing file as it was.
  put("keep.bin", std::string("precious"));
  tool_outcome fail =
      cl({"get", "80010000", "300", "keep.bin"}, {"--mode", "game", "--faults", "hangup=40"});
  EXPECT_EQ(fail.result.status, 1);
  EXPECT_EQ(get("keep.bin"), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(names(), (strings{"back.bin", "keep.bin", "mem.bin"}));

  tool_outcome nogame = cl({"get", "80010000", "300", "keep.bin"}, {"--mode", "nogame"});
  EXPECT_EQ(nogame.result.status, 1);
  EXPECT_EQ(nogame.result.err,
            "This needs a game running on the PSX; the cartridge reports mode 0x01 (no game).\n");
  EXPECT_EQ(nogame.log, (strings{"wake", "mode 01"}));
}

// The classic tools behind cartlink, with their arguments as typed.
TEST_F(Cartlink, ClassicToolsRunWithTheirArgumentsUntouched) {
  put("image.bin", pattern(100, 1));
  // The mode refuses the flash at once: no 512 KiB through the socket.
  tool_outcome classic = run("flashrom", {"-x", "image.bin"}, {"--mode", "game"});
  tool_outcome through = cl({"flashrom", "-x", "image.bin"}, {"--mode", "game"});
  EXPECT_EQ(through.result.err, "Run the QL3 reflash tool!\nFailed.(-3)\n");
  EXPECT_EQ(through.result.status, classic.result.status);
  EXPECT_EQ(through.result.out, classic.result.out);
  EXPECT_EQ(through.result.err, classic.result.err);
  EXPECT_EQ(through.log, classic.log);

  tool_outcome usage = cl({"dumpram", "--json"});
  EXPECT_EQ(usage.result.status, 1);
  EXPECT_EQ(usage.result.err, run("dumpram", {"--json"}).result.err);
  EXPECT_EQ(usage.result.err.find("Usage: dumpram [-p <LPT port>]"),
            usage.result.err.find("Usage:"));
}

}  // namespace
