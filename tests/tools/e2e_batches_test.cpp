// SPDX-License-Identifier: GPL-2.0-or-later
// Guarded batches change nothing a user or the cartridge can see: every
// tool's job, plain and under each kind of cartsim fault, runs once in the
// byte protocol (cartsim run --no-batches) and once with batches, and the two
// runs give the same stdout, stderr and exit status, the same files, the same
// cartridge state, command log and cartsim trace to the byte, and the same
// CARTLINK_TRACE but for its time stamps (real time, different in any two
// runs). A second batched run without CARTLINK_TRACE, where the link takes
// the replay from the batch's answers itself, gives the same again.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "background_cartsim.h"
#include "tool_e2e.h"

namespace fs = std::filesystem;

namespace {

struct batch_case {
  const char *name;
  const char *tool;
  std::vector<std::string> args;
  std::vector<std::string> sim;
};

const std::string GAME = "--mode=game";
const std::string REFLASH = "--mode=reflash";

const batch_case cases[] = {
    {"cartver", "cartver", {}, {GAME}},
    {"cartver_wake_refused_fallback_v", "cartver", {}, {GAME, "--faults=wake=1:3,fallback=v"}},
    {"cartver_wake_refused", "cartver", {}, {GAME, "--faults=wake=1"}},
    {"upload", "upload", {"in.bin", "80010000"}, {GAME}},
    {"upload_checksum_retries", "upload", {"in.bin", "80010000"}, {GAME, "--faults=checksum=1:2"}},
    {"upload_block_fails_every_try",
     "upload",
     {"in.bin", "80010000"},
     {GAME, "--faults=checksum=0:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15"}},
    {"dumpram", "dumpram", {"out.bin", "80010000", "1000"}, {GAME}},
    {"dumpram_checksum_share",
     "dumpram",
     {"out.bin", "80010000", "1000"},
     {GAME, "--faults=checksum-share=0.3", "--seed=7"}},
    {"dumpram_all_late", "dumpram", {"out.bin", "80010000", "200"}, {GAME, "--faults=late=40"}},
    {"dumpram_late_at_the_budgets",
     "dumpram",
     {"out.bin", "80010000", "200"},
     {GAME, "--faults=late=8191@30:31,late=8192@50,late=16383@1,late=16384@0"}},
    {"dumpram_stall", "dumpram", {"out.bin", "80010000", "1000"}, {GAME, "--faults=stall=300"}},
    {"dumpram_hangup_mid_block",
     "dumpram",
     {"out.bin", "80010000", "1000"},
     {GAME, "--faults=hangup=300"}},
    {"dumpram_refused_mode", "dumpram", {"out.bin", "80010000", "100"}, {REFLASH}},
    {"runexe", "runexe", {"game.exe"}, {GAME}},
    {"runexe_checksum", "runexe", {"game.exe"}, {GAME, "--faults=checksum=2"}},
    {"dumprom_refuse_B", "dumprom", {"rom.bin"}, {REFLASH, "--faults=refuse-B=01"}},
    {"dumprom_copy_status",
     "dumprom",
     {"rom.bin"},
     {REFLASH, "--faults=copy-status=05,hangup=700"}},
    {"dumprom_hangup", "dumprom", {"rom.bin"}, {REFLASH, "--faults=hangup=1500"}},
    {"dumprom_stall", "dumprom", {"rom.bin"}, {REFLASH, "--faults=stall=1200"}},
    {"flashrom_refuse_U", "flashrom", {"image.bin"}, {REFLASH, "--faults=refuse-U=02,hangup=1400"}},
    {"flashrom_hangup", "flashrom", {"image.bin"}, {REFLASH, "--faults=hangup=900"}},
    {"cartlink_status", "cartlink", {"status"}, {GAME}},
    {"cartlink_get_json", "cartlink", {"--json", "get", "80010000", "800", "got.bin"}, {GAME}},
    {"cartlink_put_checksum",
     "cartlink",
     {"put", "in.bin", "80010000"},
     {GAME, "--faults=checksum=0:3"}},
    {"cartlink_run", "cartlink", {"run", "game.exe"}, {GAME}},
    {"cartlink_rom_backup_hangup",
     "cartlink",
     {"rom", "backup", "old.rom"},
     {REFLASH, "--faults=hangup=1000"}},
    {"cartlink_rom_flash_hangup",
     "cartlink",
     {"rom", "flash", "image.bin", "--backup", "b.rom", "--force"},
     {REFLASH, "--faults=hangup=1200"}},
};

void PrintTo(const batch_case &c, std::ostream *out) { *out << c.name; }

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tool's trace without its time stamps ("#N" lines).
std::string untimed(const std::string &vcd) {
  std::istringstream in(vcd);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.empty() || line[0] != '#') kept += line + "\n";
  return kept;
}

// cartsim run's private socket, a new name in each run, in the tools' lines.
std::string same_socket(const std::string &text) {
  static const std::regex socket("/cartsim-[A-Za-z0-9]+/cable\\.sock");
  return std::regex_replace(text, socket, "/cartsim-X/cable.sock");
}

// Everything one run leaves: the user's view, the files, and the cartridge's.
struct run_view {
  process_result result;
  std::vector<std::string> log;
  std::string disconnect;
  std::map<std::string, std::string> files;  // the test directory and the state
  std::string sim_trace;
  std::string tool_trace;
};

class Batches : public ToolE2E, public ::testing::WithParamInterface<batch_case> {
protected:
  void SetUp() override {
    ToolE2E::SetUp();
    put("in.bin", pattern(0x1000 + 37, 3));
    put("game.exe", psx_exe(0x80010010, 0x80010000, pattern(700, 5)));
    put("image.bin", pattern(20000, 9));
    inputs = names();
  }

  // With traced, the tool writes its CARTLINK_TRACE, which has every access
  // of the replay reach the port's backend; without it, the link answers
  // the replay from the batch's answers itself.
  run_view run_once(bool batches, bool traced = true) {
    for (const std::string &n : names())
      if (std::find(inputs.begin(), inputs.end(), n) == inputs.end()) fs::remove_all(dir / n);
    const fs::path sim_trace = dir / ".cartsim-trace.vcd";
    const fs::path tool_trace = dir / ".cartsim-tool-trace.vcd";
    std::vector<std::string> sim = GetParam().sim;
    sim.push_back("--trace=" + sim_trace.string());
    if (!batches) sim.push_back("--no-batches");
    process_options extra;
    if (traced) extra.env["CARTLINK_TRACE"] = tool_trace.string();
    tool_outcome o = run(GetParam().tool, GetParam().args, sim, extra);
    o.result.out = same_socket(o.result.out);
    o.result.err = same_socket(o.result.err);
    run_view view{
        o.result, o.log, o.disconnect, {}, file_text(sim_trace), untimed(file_text(tool_trace))};
    for (const std::string &n : names()) view.files[n] = file_text(dir / n);
    for (const auto &e : fs::directory_iterator(state))
      view.files["state/" + e.path().filename().string()] = file_text(e.path());
    return view;
  }

  std::vector<std::string> inputs;
};

TEST_P(Batches, GiveTheByteProtocolsRunToTheByte) {
  const run_view bytes = run_once(false);
  const run_view batched = run_once(true);
  EXPECT_EQ(batched.result.out, bytes.result.out);
  EXPECT_EQ(batched.result.err, bytes.result.err);
  EXPECT_EQ(batched.result.status, bytes.result.status);
  EXPECT_EQ(batched.log, bytes.log);
  EXPECT_EQ(batched.disconnect, bytes.disconnect);
  EXPECT_FALSE(bytes.log.empty());
  for (const auto &[name, text] : bytes.files)
    EXPECT_TRUE(batched.files.count(name) && batched.files.at(name) == text) << name;
  EXPECT_EQ(batched.files.size(), bytes.files.size());
  EXPECT_TRUE(batched.sim_trace == bytes.sim_trace) << "cartsim's trace differs";
  EXPECT_FALSE(bytes.sim_trace.empty());
  EXPECT_TRUE(batched.tool_trace == bytes.tool_trace) << "the tool's trace differs";
  EXPECT_FALSE(bytes.tool_trace.empty());

  // Untraced, the same but for the trace.
  const run_view direct = run_once(true, false);
  EXPECT_EQ(direct.result.out, bytes.result.out);
  EXPECT_EQ(direct.result.err, bytes.result.err);
  EXPECT_EQ(direct.result.status, bytes.result.status);
  EXPECT_EQ(direct.log, bytes.log);
  EXPECT_EQ(direct.disconnect, bytes.disconnect);
  for (const auto &[name, text] : bytes.files)
    EXPECT_TRUE(direct.files.count(name) && direct.files.at(name) == text) << "untraced: " << name;
  EXPECT_EQ(direct.files.size(), bytes.files.size());
  EXPECT_TRUE(direct.sim_trace == bytes.sim_trace) << "cartsim's trace differs, untraced";
}

INSTANTIATE_TEST_SUITE_P(EveryJob, Batches, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stop request in the middle of a batched transfer: each block frame's
// batch takes the cartridge's time (every answer 300 reads late), and the
// signal comes after the first block. The job ends as in the byte protocol:
// "Interrupted.", no file left, the port left idle.
class BatchesStopped : public ToolE2E, public ::testing::WithParamInterface<int> {};

TEST_P(BatchesStopped, AStopSignalEndsTheJobAndLeavesThePortIdle) {
  process_options extra;
  extra.signal = GetParam();
  const fs::path log_file = dir / ".cartsim-log";
  extra.signal_when = [log_file](pid_t) {
    std::ifstream in(log_file);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("read 80010000+256 ok", 0) == 0) return true;
    return false;
  };
  tool_outcome o =
      run("dumpram", {"new.bin", "80010000", "8000"}, {GAME, "--faults=late=300"}, extra);
  ASSERT_TRUE(o.result.signal_sent);
  EXPECT_EQ(o.result.status, 128 + GetParam());
  EXPECT_EQ(o.result.out, "80010000 to 80017fff > [new.bin], Using LPT1.\n");
  EXPECT_EQ(o.result.err, "Interrupted.\n");
  EXPECT_FALSE(exists("new.bin"));
  EXPECT_EQ(o.disconnect, "disconnect data=00");
  EXPECT_LT(o.result.seconds_after_signal, 1.0);
  EXPECT_LT(o.log.size(), 20u) << "the job went on after the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchesStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) { return std::string(strsignal(info.param)); });

}  // namespace

namespace {

// The point of batches: several block frames in one round trip, not one per
// status read. The tool's sends, counted by strace: 16 blocks of dumpram
// take some 26,500 status reads, each its own send in the byte protocol, and
// as many frames as 64 KiB of operations hold go in one batch.
class BatchesRoundTrips : public ToolE2E {};

// The tool under strace, its sends counted.
void count_sends(process_options &options, const std::string &trace) {
  options.argv.insert(
      options.argv.begin(),
      {"/bin/sh", "-c", "exec strace -f -qq -e trace=sendto -o " + trace + " \"$0\" \"$@\""});
  // LeakSanitizer cannot run under ptrace (the sanitizer build).
  const char *asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
}

// The sends in trace; *batches gets those of at least a block frame's size.
size_t sends_in(const std::string &trace, size_t *batches = nullptr) {
  std::ifstream in(trace);
  size_t sends = 0;
  if (batches) *batches = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("sendto(") == line.npos) continue;
    ++sends;
    const size_t result = line.rfind("= ");
    if (batches && result != line.npos && std::atol(line.c_str() + result + 2) >= 4096) ++*batches;
  }
  return sends;
}

TEST_F(BatchesRoundTrips, SeveralBlockFramesGoInOneSendOfTheTool) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string trace = path(".cartsim-sends");
  process_options extra;
  extra.tool_shell = "exec strace -f -qq -e trace=sendto -o " + trace + " \"$0\" \"$@\"";
  // LeakSanitizer cannot run under ptrace (the sanitizer build).
  const char *asan = std::getenv("ASAN_OPTIONS");
  extra.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  tool_outcome o = run("dumpram", {"out.bin", "80010000", "1000"}, {GAME}, extra);
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  // The probes, the wake-ups and mode query outside any frame, three
  // batches for the 16 blocks (a plan's first carries one frame, the next
  // as many as fit), the closing writes; the byte protocol's 26,500 would
  // be far above, and a batch per block 16 large sends.
  size_t batches = 0;
  const size_t sends = sends_in(trace, &batches);
  EXPECT_GT(sends, 2u);
  EXPECT_LT(sends, 200u);
  EXPECT_GE(batches, 1u);
  EXPECT_LE(batches, 3u);
}

// Any unix: port asks, so a tool on the socket of a `cartsim serve` gets
// batches with nothing set; CARTLINK_CABLE_BATCHES=0 is the byte protocol.
TEST_F(BatchesRoundTrips, AToolOnCartsimServeAsksUnlessTurnedOff) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string socket = path(".cartsim-serve.sock");
  cartsim_server server(socket, {GAME}, path(".cartsim-serve.err"));
  ASSERT_TRUE(server.ready());
  for (const char *batches : {"", "0"}) {
    const std::string trace = path(".cartsim-sends");
    process_options options;
    options.argv = {tool_program("cartlink"), "get", "80010000", "100", "out.bin"};
    options.cwd = dir.string();
    options.env["CARTLINK_LPT1"] = "unix:" + socket;
    if (*batches)
      options.env["CARTLINK_CABLE_BATCHES"] = batches;
    else
      options.unset_env = {"CARTLINK_CABLE_BATCHES"};
    count_sends(options, trace);
    process_result r = run_process(options);
    EXPECT_EQ(r.status, 0) << batches << r.err;
    const size_t sends = sends_in(trace);
    // One block: some 1,650 status reads, each a send of its own in the
    // byte protocol; a few dozen sends with batches.
    if (*batches)
      EXPECT_GT(sends, 1000u) << "CARTLINK_CABLE_BATCHES=0";
    else
      EXPECT_LT(sends, 100u) << "nothing set";
  }
}

}  // namespace
