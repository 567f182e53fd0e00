// SPDX-License-Identifier: GPL-2.0-or-later
// CARTLINK_TRACE: a shipped tool on a real port (the real libieee1284 and
// the emulated ppdev) writes a value change dump that sigrok-cli reads and
// that shows the byte exchanges cartsim's own trace of the same job shows.
// The same trace on the virtual cable, and a trace file that cannot be
// written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cartsim_process.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

namespace {

// What a trace shows, decoded by sigrok-cli: at each rise of the handshake
// line, the nibble the PC offers on D0-D3 and the reply on the four reply
// lines, as "3>7". (Strobe rises alone do not compare: cartsim's time unit
// is a status read, and a strobe fall and rise between two reads share one
// time stamp there.)
using exchanges = strings;

bool decode(const std::string &vcd, exchanges *out, std::string *problem) {
  program_result r = run_program(SIGROK_CLI, {"-i", vcd, "-I", "vcd", "-O", "csv"}, {});
  if (r.status != 0) {
    *problem = "sigrok-cli failed (" + std::to_string(r.status) + "): " + r.err;
    return false;
  }
  std::istringstream in(r.out);
  std::vector<int> last;
  bool seen_header = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';') continue;
    if (line.rfind("logic", 0) == 0 || line.rfind("META", 0) == 0) {
      seen_header = true;
      continue;
    }
    std::vector<int> bits;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) bits.push_back(f == "1");
    if (bits.size() != 10) {
      *problem = "unexpected row: " + line;
      return false;
    }
    if (!last.empty() && !last[5] && bits[5]) {
      const int offered = bits[0] | bits[1] << 1 | bits[2] << 2 | bits[3] << 3;
      const int reply = bits[6] | bits[7] << 1 | bits[8] << 2 | bits[9] << 3;
      out->push_back(std::to_string(offered) + ">" + std::to_string(reply));
    }
    last = bits;
  }
  if (!seen_header) *problem = "no sigrok header in: " + r.out.substr(0, 200);
  return seen_header;
}

class WireTrace : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(SIGROK_CLI))
      GTEST_SKIP() << SIGROK_CLI << " is not installed (scripts/setup.sh)";
    dir = scratch.path();
  }
  void TearDown() override { fs::remove_all(dir); }

  program_result run(const std::string &name, const strings &args, const strings &env) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    strings all = {"CARTLINK_LPT1", "CARTLINK_LPT2", "CARTLINK_LPT3", "CARTLINK_LPT4",
                   "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
    all.insert(all.end(), env.begin(), env.end());
    program_result r = run_program(std::string(TOOL_DIR) + "/" + name, args, all, dir.string());
    EXPECT_FALSE(r.timed_out) << name;
    return r;
  }

  // Runs the job against `cartsim serve --trace`, the tool writing its own
  // trace too; both decoded.
  void traced_job(const strings &tool_env, exchanges *tool, exchanges *sim) {
    const std::string socket = (dir / "cable.sock").string();
    cartsim_server server(socket, {"--mode", "game", "--trace", (dir / "sim.vcd").string()},
                          (dir / "serve.err").string());
    ASSERT_TRUE(server.ready());
    strings env = tool_env;
    for (auto &e : env)
      if (e.find("@SOCKET@") != std::string::npos) e.replace(e.find("@SOCKET@"), 8, socket);
    env.push_back("CARTLINK_TRACE=" + (dir / "tool.vcd").string());
    auto r = run("dumpram", {"out.bin", "80010000", "40"}, env);
    EXPECT_EQ(r.err, "Done.\n");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(server.stop(), 0);
    std::string problem;
    ASSERT_TRUE(decode((dir / "tool.vcd").string(), tool, &problem)) << problem;
    ASSERT_TRUE(decode((dir / "sim.vcd").string(), sim, &problem)) << problem;
  }

  scratch_dir scratch;

  fs::path dir;
};

TEST_F(WireTrace, ARealPortRunShowsTheExchangesCartsimSees) {
  exchanges tool, sim;
  traced_job({"LD_PRELOAD=" STANDIN_PATH, "PPDEV_STANDIN_SOCKET=@SOCKET@"}, &tool, &sim);
  // A dump of 64 bytes is some hundreds of nibble exchanges.
  EXPECT_GT(sim.size(), 150u);
  EXPECT_EQ(tool, sim);
  // The header names the tool side, and the signals are cartsim's.
  std::ifstream in(dir / "tool.vcd");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "$version cartlink $end");
}

TEST_F(WireTrace, TheVirtualCableIsTracedTheSameWay) {
  exchanges tool, sim;
  traced_job({"CARTLINK_LPT1=unix:@SOCKET@"}, &tool, &sim);
  EXPECT_GT(sim.size(), 150u);
  EXPECT_EQ(tool, sim);
}

TEST_F(WireTrace, AnUnwritableTraceIsOneLineAndTheJobGoesOn) {
  const std::string socket = (dir / "cable.sock").string();
  cartsim_server server(socket, {}, (dir / "serve.err").string());
  ASSERT_TRUE(server.ready());
  const std::string trace = (dir / "no-such-dir" / "t.vcd").string();
  auto r = run("cartver", {}, {"CARTLINK_LPT1=unix:" + socket, "CARTLINK_TRACE=" + trace});
  EXPECT_EQ(r.out, "0301001a \"cartsim emulated cartridge\"\n");
  EXPECT_EQ(r.err, "CARTLINK_TRACE: cannot create " + trace +
                       ": No such file or directory; going on without a trace\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
