// SPDX-License-Identifier: GPL-2.0-or-later
// The tools relinked with the cartridge in their own process stand in for
// the virtual cable in the long runs: each run here, short enough for the
// cable, shows the same to the user, to the cartridge's log and in the state
// it leaves, either way. Hang-ups, stalls and refusals are where the two
// could part.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;

// Each case runs one tool command twice on the same input files, first with the emulated cartridge
// behind the virtual cable, then with the cartridge in the tool's own process. What each run shows
// and leaves behind is gathered in one record, and the cable's record serves as the expected value
// for the other. No expected text is written down here, so a change that affects both ways alike
// passes, as long as the log and the disconnect line are not empty.
struct same_run {
  const char *name;
  const char *tool;
  strings args;
  strings sim_options;
};

// googletest finds this by argument type and prints the name when a case fails, in place of the
// raw bytes of the struct.
void PrintTo(const same_run &r, std::ostream *os) { *os << r.name; }

class InProcess : public ToolE2E, public ::testing::WithParamInterface<same_run> {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    // 600 bytes make two blocks of 256 and a last one of 88, so uploads also cover a short block.
    put("data.bin", pattern(600, 3));
    put("rom.img", pattern(0x80000, 4));
  }

  struct seen {
    tool_outcome outcome;
    std::vector<uint8_t> ram, rom, dump;
    std::vector<std::string> names;
  };

  // The flag must be set before run(), which takes no argument for it. dump.bin is removed first,
  // or a run that fails before writing would show the dump of the run before it.
  seen run_with(bool cartridge_in_process) {
    in_process = cartridge_in_process;
    std::filesystem::remove(path("dump.bin"));
    seen s;
    s.outcome = run(GetParam().tool, GetParam().args, GetParam().sim_options);
    // 0x400 bytes cover both the 600 bytes an upload writes and the 0x300 bytes dumpram reads from
    // the same address.
    s.ram = ram(0x80010000, 0x400);
    s.rom = rom();
    s.dump = get("dump.bin");
    s.names = names();
    return s;
  }
};

TEST_P(InProcess, ShowsWhatTheCableShows) {
  const seen cable = run_with(false);
  const seen inside = run_with(true);
  EXPECT_EQ(inside.outcome.result.status, cable.outcome.result.status);
  EXPECT_EQ(inside.outcome.result.out, cable.outcome.result.out);
  EXPECT_EQ(inside.outcome.result.err, cable.outcome.result.err);
  EXPECT_EQ(inside.outcome.log, cable.outcome.log);
  EXPECT_EQ(inside.outcome.disconnect, cable.outcome.disconnect);
  EXPECT_EQ(inside.ram, cable.ram);
  EXPECT_EQ(inside.rom, cable.rom);
  EXPECT_EQ(inside.dump, cable.dump);
  EXPECT_EQ(inside.names, cable.names);
  // A run that says nothing proves nothing.
  EXPECT_FALSE(cable.outcome.log.empty());
  EXPECT_FALSE(cable.outcome.disconnect.empty());
}

const strings game = {"--mode", "game"};

// Case names hold spaces and quotes, which googletest does not accept in test names, hence
// test_name() at the end. The dumprom hang-up comes after 8 + 828 + 20 = 856 byte exchanges.
INSTANTIATE_TEST_SUITE_P(
    Tools, InProcess,
    ::testing::Values(
        same_run{"upload", "upload", {"data.bin", "80010000"}, game},
        same_run{"upload with bad checksums",
                 "upload",
                 {"data.bin", "80010000"},
                 {"--mode", "game", "--faults", "checksum=0:1"}},
        same_run{"upload hung up in a block",
                 "upload",
                 {"data.bin", "80010000"},
                 {"--mode", "game", "--faults", "hangup=40"}},
        same_run{
            "upload hung up at once", "upload", {"data.bin", "80010000"}, {"--faults", "hangup=0"}},
        same_run{"dumpram",
                 "dumpram",
                 {"dump.bin", "80010000", "300"},
                 {"--mode", "game", "--load", "rom.img@80010000"}},
        same_run{"dumpram against a stalled cartridge",
                 "dumpram",
                 {"dump.bin", "80010000", "300"},
                 {"--mode", "game", "--faults", "stall=30"}},
        same_run{"runexe refused without the reflash tool", "runexe", {"data.bin"}, game},
        same_run{"cartver", "cartver", {}, {}},
        same_run{"cartver with late answers", "cartver", {}, {"--faults", "late=20"}},
        same_run{"dumprom hung up while reading",
                 "dumprom",
                 {"dump.bin"},
                 {"--rom", "rom.img", "--faults", "hangup=" + std::to_string(8 + 3 * 276 + 20)}},
        same_run{"dumprom with 'B' refused", "dumprom", {"dump.bin"}, {"--faults", "refuse-B=05"}},
        same_run{"flashrom hung up at the second wake-up",
                 "flashrom",
                 {"data.bin"},
                 {"--faults", "hangup=4"}},
        same_run{"flashrom with three mismatches",
                 "flashrom",
                 {"data.bin"},
                 {"--faults", "checksum=1:2:3"}}),
    [](const ::testing::TestParamInfo<same_run> &info) { return test_name(info.param.name); });

}  // namespace
