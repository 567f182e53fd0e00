// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's progress lines on a terminal: the transfer's counts
// and the wait of 'B' and 'U' ("Copying the ROM: 0:00", "Flashing: 0:00")
// show together or not at all. --quiet and --json show neither; a terminal
// gets only the messages that are left.
#include <gtest/gtest.h>

#include <regex>

#include "boot_rom.h"
#include "data_pattern.h"
#include "json_query.h"
#include "skip_without_terminal.h"
#include "tool_session.h"
#include "work_dir.h"

namespace {

struct terminal_case {
  const char *name;
  std::vector<std::string> args;
  stream_to out;     // stderr is always the terminal
  std::string text;  // the terminal's text once the progress lines are taken out
  bool lines_shown;  // both kinds of line drawn, or none at all
  const char *wait;  // the wait line expected when shown
};

void PrintTo(const terminal_case &c, std::ostream *os) { *os << c.name; }

// cartlink with args against cartridge, in dir, stderr on a terminal.
session_result run_on_terminal(const served_cartridge &cartridge, const work_dir &dir,
                               const std::vector<std::string> &args, stream_to out) {
  session_options options;
  options.argv = {cartridge.program("cartlink")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir.path();
  options.port = cartridge.port();
  options.env = cartridge.environment();
  options.out = out;
  options.err = stream_to::terminal;
  options.time_limit_seconds = 30;
  return run_session(options);
}

class CartlinkProgress : public ::testing::TestWithParam<terminal_case> {};

TEST_P(CartlinkProgress, BothLinesShowOrNeither) {
  SKIP_WITHOUT_TERMINAL();
  const terminal_case &c = GetParam();
  work_dir dir;
  dir.put("image.bin", bootable_rom(pattern(1000, 3)));
  served_cartridge cartridge({}, cartridge_at::in_process);  // whole ROMs, fast
  session_result r = run_on_terminal(cartridge, dir, c.args, c.out);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.terminal;

  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text, c.text);
  EXPECT_TRUE(reading.problems.empty());
  if (!c.lines_shown) {
    EXPECT_EQ(r.terminal, c.text) << "no line drawn or cleared";
  } else {
    const std::regex transfer(R"(\d+ of 524288 bytes, \d+%(, \d+\.\d KiB/s(, \d+:\d\d left)?)?)");
    const std::regex wait(std::string(c.wait) + R"(: \d+:\d\d)");
    bool transfer_drawn = false, wait_drawn = false;
    for (const auto &d : reading.drawn) {
      transfer_drawn = transfer_drawn || std::regex_match(d, transfer);
      wait_drawn = wait_drawn || std::regex_match(d, wait);
    }
    EXPECT_TRUE(transfer_drawn) << r.terminal;
    EXPECT_TRUE(wait_drawn) << r.terminal;
  }
  if (c.out == stream_to::pipe) {
    // The JSON object alone on stdout.
    EXPECT_EQ(json_at(r.out, {"ok"}), "true") << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cartlink, CartlinkProgress,
    ::testing::Values(
        terminal_case{"backup",
                      {"rom", "backup", "rom.bin"},
                      stream_to::terminal,
                      "Reading the ROM...\nSaved the ROM to rom.bin.\n",
                      true,
                      "Copying the ROM"},
        terminal_case{"flash",
                      {"rom", "flash", "image.bin", "--no-backup", "--no-verify"},
                      stream_to::terminal,
                      "Reading the ROM...\nThe last 523288 bytes of the ROM will be 0xFF.\nSending "
                      "the image...\nFlashing...\nFlashed image.bin "
                      "(not read back: "
                      "--no-verify).\n",
                      true,
                      "Flashing"},
        terminal_case{"quiet_backup",
                      {"--quiet", "rom", "backup", "rom.bin"},
                      stream_to::terminal,
                      "",
                      false,
                      ""},
        terminal_case{"quiet_flash",
                      {"rom", "flash", "image.bin", "--no-backup", "--no-verify", "-q"},
                      stream_to::terminal,
                      "",
                      false,
                      ""},
        terminal_case{"json_backup",
                      {"--json", "rom", "backup", "rom.bin"},
                      stream_to::pipe,
                      "Reading the ROM...\nSaved the ROM to rom.bin.\n",
                      false,
                      ""},
        terminal_case{"json_flash",
                      {"--json", "rom", "flash", "image.bin", "--no-backup", "--no-verify"},
                      stream_to::pipe,
                      "Reading the ROM...\nThe last 523288 bytes of the ROM will be 0xFF.\nSending "
                      "the image...\nFlashing...\nFlashed image.bin "
                      "(not read back: "
                      "--no-verify).\n",
                      false,
                      ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A flash that sends a few blocks shows the send as what it is: the bytes
// of those blocks, not the whole ROM.
TEST(CartlinkProgressOfASend, CountsTheBlocksSentOnly) {
  SKIP_WITHOUT_TERMINAL();
  work_dir dir;
  std::vector<uint8_t> rom = bootable_rom(pattern(0x80000, 9));
  dir.put("old.rom", rom);
  rom[0x40123] ^= 0x01;
  rom[0x50000] ^= 0x01;
  dir.put("image.bin", rom);
  served_cartridge cartridge({"--rom", dir.path() + "/old.rom"}, cartridge_at::in_process);
  session_result r =
      run_on_terminal(cartridge, dir, {"rom", "flash", "image.bin", "--no-backup", "--no-verify"},
                      stream_to::terminal);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.terminal;
  terminal_reading reading = read_terminal(r.terminal);
  EXPECT_EQ(reading.text,
            "Reading the ROM...\nSending 2 of 2048 blocks (the rest already match).\n"
            "Flashing...\nFlashed image.bin (not read back: --no-verify).\n");
  const std::regex send(R"(\d+ of 512 bytes, \d+%.*)");
  bool drawn = false;
  for (const auto &d : reading.drawn) drawn = drawn || std::regex_match(d, send);
  EXPECT_TRUE(drawn) << r.terminal;
}

}  // namespace
