// SPDX-License-Identifier: GPL-2.0-or-later
// What scripts rely on: with --json every run prints one object, usage
// errors and failures with the message stderr shows; help for every
// command; suggestions for a misspelt word; the version line.
#include <regex>

#include "data_pattern.h"
#include "json_query.h"
#include "psx_exe.h"
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

const std::string cartlink = CARTLINK_PROGRAM;

class CartlinkContract : public ToolE2E {
protected:
  tool_outcome cl(const strings &args, const strings &sim_options = {}) {
    return run(cartlink, args, sim_options);
  }
};

// text inside a JSON string: quotes and backslashes escaped.
std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(CartlinkContract, AUsageErrorWithJsonIsOneObjectWithTheMessage) {
  const struct {
    strings args;
    const char *command;  // as JSON: "null" or "\"get\""
    int port;
    std::string err;
  } cases[] = {
      {{"--json", "get", "80010000", "0", "x.bin"},
       "\"get\"",
       1,
       "cartlink: size \"0\": a size of 0 moves nothing"},
      {{"rom", "flash", "-p3", "x.rom", "--json", "--backup", "b", "--no-backup"},
       "\"rom flash\"",
       3,
       "cartlink: --backup and --no-backup exclude each other"},
      {{"--json=yes", "status"}, "null", 1, "cartlink: option --json takes no value"},
      // The parse stops at the first bad word; --json after it still counts.
      {{"--bogus", "--json", "status"}, "null", 1, "cartlink: unknown option \"--bogus\""},
      {{"status", "--json", "extra"},
       "\"status\"",
       1,
       "cartlink: too many arguments: cartlink status"},
      {{"--json"}, "null", 1, "cartlink: no command given (cartlink --help lists them)"},
      {{"--json", "stat"}, "null", 1, "cartlink: unknown command \"stat\" (did you mean status?)"},
      // A classic tool's name later on is an argument: --json after it counts.
      {{"get", "cartver", "10", "x", "--json"},
       "\"get\"",
       1,
       "cartlink: address \"cartver\": 'r' is not a hexadecimal digit"},
      {{"--json", "help", "nosuch"},
       "\"help\"",
       1,
       "cartlink: no command \"nosuch\" (cartlink --help lists them)"},
      {{"-q", "--json", "flashrom", "f"},
       "null",
       1,
       "cartlink: options go after flashrom's name, in its own form (flashrom -p2 ...)"},
  };
  for (const auto &c : cases) {
    tool_outcome o = cl(c.args);
    const std::string what = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    EXPECT_EQ(o.result.status, 2) << what;
    EXPECT_EQ(o.result.err, c.err + "\n") << what;
    EXPECT_EQ(o.result.out, std::string("{\"command\": ") + c.command +
                                ", \"port\": " + std::to_string(c.port) +
                                ", \"ok\": false, \"result\": \"usage\", \"message\": \"" +
                                escaped(c.err) + "\"}\n")
        << what;
    EXPECT_EQ(o.log, strings{}) << what;
  }
  // A classic tool's own words are its own: --json after its name is no
  // option of cartlink's, and prints no object.
  tool_outcome classic = cl({"dumpram", "--json"});
  EXPECT_EQ(classic.result.out, "");
  EXPECT_EQ(classic.result.status, 1);
}

// A failed job's object carries every problem line it printed.
TEST_F(CartlinkContract, AFailedJobsObjectCarriesWhatStderrShowed) {
  process_result alone = run_alone(cartlink, {"--json", "status"}, "");
  EXPECT_EQ(alone.status, 1);
  const std::string said =
      "The cartridge does not answer on LPT1 (switched off: CARTLINK_LPT1 is empty). Run cartlink "
      "doctor for a check of the port.";
  EXPECT_EQ(alone.err, said + "\n");
  EXPECT_EQ(alone.out,
            "{\"command\": \"status\", \"port\": 1, \"device\": null, \"port_kind\": null, "
            "\"ok\": false, \"result\": \"link_failed\", \"message\": \"" +
                said +
                "\", \"mode\": null, \"mode_name\": null, \"version\": null, \"version_text\": "
                "null, \"failed_tries\": []}\n");

  tool_outcome missing = cl({"--json", "run", "missing.exe"});
  EXPECT_EQ(missing.result.status, 1);
  EXPECT_EQ(json_at(missing.result.out, {"result"}), "\"file_failed\"");
  EXPECT_EQ(json_at(missing.result.out, {"message"}),
            "\"Cannot open file [missing.exe]: No such file or directory.\"");
  EXPECT_EQ(missing.result.err, "Cannot open file [missing.exe]: No such file or directory.\n");

  tool_outcome wrong = cl({"--json", "get", "80010000", "10", "x.bin"}, {"--mode", "nogame"});
  EXPECT_EQ(json_at(wrong.result.out, {"message"}),
            "\"This needs a game running on the PSX; the cartridge reports mode 0x01 (no game).\"");
  EXPECT_EQ(json_at(wrong.result.out, {"mode_name"}), "\"no-game\"");

  // A success has no message.
  tool_outcome fine = cl({"--json", "status"});
  EXPECT_EQ(fine.result.status, 0);
  EXPECT_EQ(json_at(fine.result.out, {"message"}), "NO SUCH FIELD");
}

// Every word cartlink takes as a command has its help, with exit status 0,
// on stdout; help FOO and FOO --help show the same.
TEST_F(CartlinkContract, HelpForEveryCommandExitsZero) {
  for (const char *command : {"help", "ports", "status", "run", "put", "get", "rom", "runexe",
                              "upload", "dumpram", "dumprom", "flashrom", "cartver"}) {
    tool_outcome o = cl({"help", command});
    EXPECT_EQ(o.result.status, 0) << command << ": " << o.result.err;
    EXPECT_EQ(o.result.out.rfind(std::string("usage: cartlink ") + command, 0), 0u) << o.result.out;
    EXPECT_EQ(o.result.err, "");
    if (std::string(command) != "help" && o.result.out.find("classic tool") == std::string::npos) {
      EXPECT_EQ(cl({command, "--help"}).result.out, o.result.out) << command;
    }
  }
  EXPECT_EQ(cl({"help", "rom", "flash"}).result.out, cl({"help", "rom"}).result.out);
  tool_outcome json = cl({"--json", "help", "put"});
  EXPECT_EQ(json_at(json.result.out, {"topic"}), "\"put\"");
  EXPECT_EQ(json_at(json.result.out, {"text"}).rfind("\"usage: cartlink put ", 0), 0u);
}

// A word that is close to one cartlink takes, or that another flash tool
// takes for the same thing, gets a suggestion; a word far from all gets none.
TEST_F(CartlinkContract, AMisspeltWordGetsASuggestion) {
  const struct {
    strings args;
    const char *err;
  } cases[] = {
      {{"stat"}, "cartlink: unknown command \"stat\" (did you mean status?)\n"},
      {{"stauts"}, "cartlink: unknown command \"stauts\" (did you mean status?)\n"},
      {{"pet", "x", "0"}, "cartlink: unknown command \"pet\" (did you mean put or get?)\n"},
      {{"flash", "new.rom"}, "cartlink: unknown command \"flash\" (did you mean rom flash?)\n"},
      {{"gdbserver", "--stdio"}, "cartlink: unknown command \"gdbserver\" (did you mean gdb?)\n"},
      {{"dumpron"}, "cartlink: unknown command \"dumpron\" (did you mean dumprom?)\n"},
      {{"rom", "read", "x"}, "cartlink: unknown rom command \"read\" (did you mean backup?)\n"},
      {{"rom", "verfy", "x"}, "cartlink: unknown rom command \"verfy\" (did you mean verify?)\n"},
      {{"rom", "flash", "x", "--noverify"},
       "cartlink: unknown option \"--noverify\" (did you mean --no-verify?)\n"},
      {{"rom", "flash", "x", "-n"},
       "cartlink: unknown option \"-n\" (did you mean --no-verify?)\n"},
      {{"--jsno", "status"}, "cartlink: unknown option \"--jsno\" (did you mean --json?)\n"},
      {{"--prot=2", "status"}, "cartlink: unknown option \"--prot=2\" (did you mean --port?)\n"},
      {{"--verbose", "status"}, "cartlink: unknown option \"--verbose\" (did you mean -v?)\n"},
      {{"--write", "x"}, "cartlink: unknown option \"--write\" (did you mean rom flash?)\n"},
      {{"help", "stauts"}, "cartlink: no command \"stauts\" (did you mean status?)\n"},
      // Nothing close: the old hint, or none.
      {{"launch"}, "cartlink: unknown command \"launch\" (cartlink --help lists them)\n"},
      {{"-x", "status"}, "cartlink: unknown option \"-x\"\n"},
      {{"rom", "erase", "x"},
       "cartlink: unknown rom command \"erase\" (backup, verify, flash, info or last)\n"},
  };
  for (const auto &c : cases) {
    tool_outcome o = cl(c.args);
    EXPECT_EQ(o.result.status, 2) << c.args[0];
    EXPECT_EQ(o.result.err, c.err) << c.args[0];
  }
}

TEST_F(CartlinkContract, VersionShowsCartlinksOwnBuildDateAndLibieee1284) {
  tool_outcome text = cl({"--version"});
  EXPECT_EQ(text.result.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text.result.out, m,
                               std::regex("cartlink 0\\.1\\.0\nbuilt ([0-9]{4}-[0-9]{2}-[0-9]{2}), "
                                          "against libieee1284 ([^ \n]+)\n")))
      << text.result.out;
  // Not the classic tools' banner date.
  EXPECT_NE(m[1].str(), EXPECTED_BUILD_DATE);
  tool_outcome json = cl({"--version", "--json"});
  EXPECT_EQ(json.result.out,
            "{\"command\": \"version\", \"port\": 1, \"ok\": true, \"result\": "
            "\"done\", \"version\": \"0.1.0\", \"build_date\": \"" +
                m[1].str() + "\", \"libieee1284\": \"" + m[2].str() + "\"}\n");
}

// Each command's object in success and in failure, with the cartridge in
// process (the ROM commands move the whole ROM): the result and exit status
// here, every field against the schema in tests/json.
class CartlinkContractInProcess : public CartlinkContract {
protected:
  void SetUp() override {
    CartlinkContract::SetUp();
    in_process = true;
  }
  tool_outcome cl(const strings &args, const strings &sim_options) {
    return run("cartlink", args, sim_options);  // by name: the relinked one
  }
};

TEST_F(CartlinkContractInProcess, EveryCommandsObjectInSuccessAndFailure) {
  put("image.bin", pattern(0x1000, 7));
  put("other.bin", pattern(0x1000, 8));
  put("demo.exe", psx_exe(0x80010000, 0x80010000, pattern(0x100, 2)));
  const struct {
    strings args;
    strings sim;
    const char *result;
    int status;
  } cases[] = {
      {{"--json", "rom", "verify", "image.bin"}, {"--rom", "image.bin"}, "done", 0},
      {{"--json", "rom", "verify", "other.bin"}, {"--rom", "image.bin"}, "verify_failed", 1},
      {{"--json", "rom", "verify", "missing.bin"}, {}, "file_failed", 1},
      {{"--json", "rom", "flash", "image.bin", "--no-backup", "--force"},
       {"--rom", "image.bin"},
       "done",
       0},
      {{"--json", "rom", "flash", "image.bin", "--force", "--no-verify", "--backup", "old.rom"},
       {},
       "done",
       0},
      {{"--json", "rom", "flash", "demo.exe"}, {}, "bad_input", 1},
      {{"--json", "rom", "backup", "rom.bin"}, {"--mode", "game"}, "wrong_mode", 1},
      {{"--json", "rom", "backup", "rom.bin"},
       {"--faults", "refuse-B=01"},
       "rom_command_failed",
       1},
      {{"--json", "run", "demo.exe"}, {"--mode", "game"}, "wrong_mode", 1},
      {{"--json", "put", "missing.bin", "80010000"}, {"--mode", "game"}, "file_failed", 1},
      {{"--json", "get", "80010000", "100", "back.bin"},
       {"--mode", "game", "--faults",
        "checksum=0:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20"},
       "checksum_errors",
       1},
  };
  for (const auto &c : cases) {
    tool_outcome o = cl(c.args, c.sim);
    std::string what;
    for (const std::string &word : c.args) what += word + " ";
    EXPECT_EQ(o.result.status, c.status) << what << ": " << o.result.err;
    EXPECT_EQ(json_at(o.result.out, {"result"}), std::string("\"") + c.result + "\"") << what;
  }
}

}  // namespace
