// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C (SIGINT), SIGTERM and SIGHUP in the middle of a transfer: the tool stops
// at once, says "Interrupted." instead of its failure line, exits with
// 128 + the signal, leaves the files as they were and the port idle.
//
// The point of the signal is fixed by the cartridge: in a transfer it
// freezes (its server stops itself) at the start of the second block frame,
// once the first block's line is in its log; the signal goes out while the
// tool waits inside that frame, and the cartridge goes on right after it.
// The stop, held until the frame is over, then comes before the next one. A
// long 'B' or 'U' keeps the tool inside a wait without a limit.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "boot_rom.h"
#include "data_pattern.h"
#include "psx_exe.h"
#include "skip_without_terminal.h"
#include "tool_session.h"
#include "work_dir.h"

namespace {

const std::vector<std::string> FROZEN = {"--faults", "freeze=1"};
const std::vector<std::string> LONG_ROM_COMMAND = {"--rom-time", "1000000000"};
const char *const KEEP_POWER =
    "The cartridge may still be programming its ROM: keep it powered until it has finished.\n";

struct signal_case {
  const char *name;
  const char *tool;
  std::vector<std::string> args;
  std::vector<std::string> sim_options;
  const char *signal_after;  // the log line that shows the transfer under way
  int signal;
  const char *out;
  std::string err;
  const char *never_logged;  // a command the stop must come before, if any
  stream_to err_to = stream_to::pipe;
  cartridge_at cartridge = cartridge_at::cable;  // in process for the whole ROM
};

void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<signal_case> {};

TEST_P(StopSignal, StopsTheTransferAndLeavesFilesAndPortAsTheyWere) {
  const signal_case &c = GetParam();
  if (c.err_to == stream_to::terminal) SKIP_WITHOUT_TERMINAL();
  work_dir dir;
  dir.put("previous.bin", "the previous dump\n");
  dir.put("memory.bin", pattern(0x400, 1));
  dir.put("image.bin", bootable_rom(pattern(1000, 2)));
  dir.put("prog.exe", psx_exe(0x80010000, 0x80010000, pattern(0x400, 3)));
  const auto files_before = dir.files();

  served_cartridge cartridge(c.sim_options, c.cartridge);
  ASSERT_TRUE(cartridge.ready());
  session_options options;
  options.argv = {cartridge.program(c.tool)};
  options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
  options.cwd = dir.path();
  options.port = cartridge.port();
  options.env = cartridge.environment();
  options.err = c.err_to;
  options.cartridge = &cartridge;
  options.signal_after = c.signal_after;
  options.signal = c.signal;
  options.signal_in_freeze = c.sim_options == FROZEN;
  session_result r = run_session(options);

  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.signal_sent) << "the log never showed: " << c.signal_after;
  EXPECT_EQ(r.status, 128 + c.signal);
  // The socket's path is the served cartridge's own.
  EXPECT_EQ(std::regex_replace(r.out, std::regex("\"unix:[^\"]*\""), "\"unix:SOCKET\""), c.out);
  if (c.err_to == stream_to::terminal) {
    terminal_reading reading = read_terminal(r.terminal);
    EXPECT_EQ(reading.text, c.err);
    EXPECT_FALSE(reading.drawn.empty());
    EXPECT_TRUE(reading.problems.empty());
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  // No file changed, none removed, no temporary file left behind.
  EXPECT_EQ(dir.files(), files_before);

  ASSERT_TRUE(cartridge.wait_for_line("disconnect", 20));
  std::vector<std::string> log = cartridge.log();
  EXPECT_EQ(log.back(), "disconnect data=00");  // the port was left idle
  if (c.never_logged != nullptr) {
    for (const auto &l : log) EXPECT_NE(l.rfind(c.never_logged, 0), 0u) << l;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, StopSignal,
    ::testing::Values(
        signal_case{"dumpram_keeps_the_previous_file",
                    "dumpram",
                    {"previous.bin", "80010000", "400"},
                    FROZEN,
                    "read 80010000+256 ok",
                    SIGINT,
                    "80010000 to 800103ff > [previous.bin], Using LPT1.\n",
                    "Interrupted.\n",
                    "read 80010300"},
        // Also on a terminal, where the progress line is on the screen.
        signal_case{"dumpram_on_a_terminal",
                    "dumpram",
                    {"new.bin", "80010000", "400"},
                    FROZEN,
                    "read 80010000+256 ok",
                    SIGTERM,
                    "80010000 to 800103ff > [new.bin], Using LPT1.\n",
                    "Interrupted.\n",
                    "read 80010300",
                    stream_to::terminal},
        signal_case{"dumprom_while_reading",
                    "dumprom",
                    {"new.bin"},
                    FROZEN,
                    "read 80040000+256 ok",
                    SIGINT,
                    "",
                    "Reading...\nInterrupted.\n",
                    "read 80040300"},
        // 'B' taken on: the tool waits for its end without a limit.
        signal_case{"dumprom_during_rom_copy",
                    "dumprom",
                    {"previous.bin"},
                    LONG_ROM_COMMAND,
                    "rom to ram ok",
                    SIGTERM,
                    "",
                    "Interrupted.\n",
                    "read"},
        signal_case{"upload",
                    "upload",
                    {"memory.bin", "80010000"},
                    FROZEN,
                    "write 80010000+256",
                    SIGINT,
                    "",
                    "Interrupted.\n",
                    "write 80010300"},
        // The PSX is not started.
        signal_case{"runexe",
                    "runexe",
                    {"prog.exe"},
                    FROZEN,
                    "write 80010000+256",
                    SIGTERM,
                    "text=80010000\npc=80010000\n",
                    "Interrupted.\n",
                    "exec"},
        // Stopped while staging: 'U' is never sent.
        signal_case{"flashrom_while_staging",
                    "flashrom",
                    {"image.bin"},
                    FROZEN,
                    "write 80040000+256",
                    SIGINT,
                    "",
                    "Sending...\nInterrupted.\n",
                    "flash"},
        // 'U' taken on: the cartridge goes on programming by itself. The
        // whole staging area comes first.
        signal_case{"flashrom_during_flashing",
                    "flashrom",
                    {"image.bin"},
                    LONG_ROM_COMMAND,
                    "flash",
                    SIGTERM,
                    "",
                    std::string("Sending...\nFlashing...\nInterrupted.\n") + KEEP_POWER,
                    nullptr,
                    stream_to::pipe,
                    cartridge_at::in_process},
        // Stopped in the wake-up, which is no frame: the first probe's
        // answer comes late, within its budget.
        signal_case{"cartver",
                    "cartver",
                    {},
                    {"--faults", "late=16000@0"},
                    "wake",
                    SIGINT,
                    "",
                    "Interrupted.\n",
                    "version"},
        // The cartlink command: the same stop, the same exit status.
        signal_case{"cartlink_get_keeps_the_previous_file",
                    "cartlink",
                    {"get", "80010000", "400", "previous.bin"},
                    FROZEN,
                    "read 80010000+256 ok",
                    SIGINT,
                    "",
                    "Interrupted.\n",
                    "read 80010300"},
        signal_case{"cartlink_run",
                    "cartlink",
                    {"run", "prog.exe"},
                    FROZEN,
                    "write 80010000+256",
                    SIGTERM,
                    "",
                    "Loading prog.exe (PS-X EXE): 1024 bytes at 0x80010000, start at "
                    "0x80010000.\nInterrupted.\n",
                    "exec"},
        // Stopped while the ROM is copied for the backup: no backup file,
        // and nothing is flashed.
        signal_case{"cartlink_rom_flash_during_the_backup",
                    "cartlink",
                    {"rom", "flash", "image.bin"},
                    LONG_ROM_COMMAND,
                    "rom to ram ok",
                    SIGTERM,
                    "",
                    "Reading the ROM...\nInterrupted.\nThe ROM was not changed.\n",
                    "write"},
        // Stopped while the cartridge programs its ROM (a 'U' that takes
        // long, the copies before and after quick): the ROM may be half
        // programmed, and the user is told how to flash it again.
        signal_case{"cartlink_rom_flash_during_flashing",
                    "cartlink",
                    {"rom", "flash", "image.bin", "--no-backup"},
                    {"--flash-time", "1000000000"},
                    "flash",
                    SIGTERM,
                    "",
                    std::string("Reading the ROM...\nThe last 523288 bytes of the ROM will be "
                                "0xFF.\nSending the image...\n"
                                "Flashing...\nInterrupted.\n") +
                        KEEP_POWER +
                        "The ROM may be partly programmed, and no backup was "
                        "taken. Keep the PSX on and the reflash tool running, and "
                        "flash it again: cartlink rom flash image.bin\n",
                    nullptr,
                    stream_to::pipe,
                    cartridge_at::in_process},
        // With --json the stop is the one object on stdout, with its
        // signal and the message printed on stderr.
        signal_case{"cartlink_json_get_on_hangup",
                    "cartlink",
                    {"--json", "get", "80010000", "400", "previous.bin"},
                    FROZEN,
                    "read 80010000+256 ok",
                    SIGHUP,
                    "{\"command\": \"get\", \"port\": 1, \"device\": \"unix:SOCKET\", "
                    "\"port_kind\": \"cable\", \"ok\": false, \"result\": "
                    "\"interrupted\", \"signal\": \"SIGHUP\", \"message\": "
                    "\"Interrupted.\", \"address\": \"0x80010000\", \"size\": 1024, "
                    "\"mode\": 72, \"mode_name\": \"reflash\", \"failed_tries\": []}\n",
                    "Interrupted.\n",
                    "read 80010300"},
        // A closed terminal or ssh session: the same stop, status 129.
        signal_case{"dumpram_on_hangup",
                    "dumpram",
                    {"previous.bin", "80010000", "400"},
                    FROZEN,
                    "read 80010000+256 ok",
                    SIGHUP,
                    "80010000 to 800103ff > [previous.bin], Using LPT1.\n",
                    "Interrupted.\n",
                    "read 80010300"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
