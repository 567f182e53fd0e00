// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated ppdev as a ppdev client sees it (ppdev_probe under
// LD_PRELOAD): the kernel's rules for registering and claiming, the raw
// register semantics, and the fault switches. Its wiring to a cartridge is
// tested through the real libieee1284 in tests/parport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

// The preload, and (under AddressSanitizer) leave to preload ahead of the
// sanitizer runtime.
std::vector<std::string> preloaded(std::vector<std::string> env) {
  // The caller's own ASAN_OPTIONS stay in force and the extra option goes after them, joined by a
  // colon: detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0. Unset and empty are
  // treated alike and give no leading colon.
  const char *asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : "";
  env.insert(env.begin(),
             {"LD_PRELOAD=" STANDIN_PATH, "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"});
  return env;
}

// One run of the probe, with the output it must give. Both streams are compared whole, so a new
// call in a case needs its line in out as well.
struct probe_case {
  const char *what;
  std::vector<std::string> env;
  // Flat argument list: a call's operands are elements of their own, since the probe takes them
  // from the arguments that follow. They are read as hex, so "100" after negot is 0x100.
  std::vector<std::string> calls;
  std::string out;
  // Left out by most cases, which then demand that nothing at all is written to stderr.
  std::string err = "";
};

// The probe keeps only its latest descriptor. A second open does not close the first, so the
// earlier file keeps its claim and acts as a rival client, while later calls go to the new one. In
// the first case wcontrol ff reads back as 0f, then fcontrol with mask 23 and value 01 clears the
// masked bits (0f to 0c) and sets bit 0, giving 0d. With PPDEV_STANDIN_GONE_AFTER=2, claim and
// getmodes still succeed and rstatus is the first to fail; the open does not count.
const probe_case cases[] = {
    {"a session as QEMU's chardev makes it",
     {},
     {"open64", "/dev/parport0", "rstatus",  "claim", "getmodes", "rstatus", "wdata",
      "5a",     "rdata",         "wcontrol", "ff",    "rcontrol", "datadir", "1",
      "rdata",  "fcontrol",      "23",       "01",    "rcontrol", "excl",    "negot",
      "100",    "negot",         "40",       "read",  "write",    "release", "rdata",
      "close"},
     "open64: ok\nrstatus: EINVAL\nclaim: ok\ngetmodes: 07\nrstatus: 80\nwdata: ok\nrdata: 5a\n"
     "wcontrol: ok\nrcontrol: 0f\ndatadir: ok\nrdata: ff\nfcontrol: ok\nrcontrol: 0d\n"
     "excl: EBUSY\nnegot: ok\nnegot: EIO\nread: EIO\nwrite: EIO\nrelease: ok\nrdata: EINVAL\n"
     "close: ok\n"},
    {"every open variant reaches the node",
     {},
     {"open", "/dev/parport0", "claim", "openat", "/dev/parport0", "fopen", "/dev/parport0"},
     "open: ok\nclaim: ok\nopenat: ok\nfopen: ok\n"},
    {"other nodes and raw I/O are not there",
     {},
     {"open", "/dev/parport1", "open", "/dev/parports/0", "open", "/dev/lp0", "open", "/dev/port"},
     "open: ENOENT\nopen: ENOENT\nopen: ENOENT\nopen: EACCES\n"},
    {"a second port at a path of its own",
     {"PPDEV_STANDIN_PORTS=0,3", "PPDEV_STANDIN_DEVICE_3=/tmp/qemu-parport"},
     {"open", "/tmp/qemu-parport", "claim", "getmodes", "open", "/dev/parport3"},
     "open: ok\nclaim: ok\ngetmodes: 07\nopen: ENOENT\n"},
    {"lp registered: exclusive refused, shared granted",
     {"PPDEV_STANDIN_LP=1"},
     {"open", "/dev/parport0", "excl", "claim", "close", "open", "/dev/parport0", "claim"},
     "open: ok\nexcl: ok\nclaim: ENXIO\nclose: ok\nopen: ok\nclaim: ok\n"},
    {"an exclusive device keeps everyone else out",
     {},
     {"open", "/dev/parport0", "excl", "claim", "open", "/dev/parport0", "claim"},
     "open: ok\nexcl: ok\nclaim: ok\nopen: ok\nclaim: ENXIO\n"},
    {"held exclusively by another process",
     {"PPDEV_STANDIN_HELD_EXCL=1"},
     {"open", "/dev/parport0", "claim"},
     "open: ok\nclaim: ENXIO\n"},
    {"claimed by another file of this process: the wait is bounded",
     {"PPDEV_STANDIN_BLOCK_LIMIT_MS=50"},
     {"open", "/dev/parport0", "claim", "open", "/dev/parport0", "claim"},
     "open: ok\nclaim: ok\nopen: ok\nclaim: EINTR\n",
     "ppdev stand-in: parport0: PPCLAIM would block for ever\n"},
    {"the card goes away",
     {"PPDEV_STANDIN_GONE_AFTER=2"},
     {"open", "/dev/parport0", "claim", "getmodes", "rstatus", "release"},
     "open: ok\nclaim: ok\ngetmodes: 07\nrstatus: ENODEV\nrelease: ENODEV\n"},
    {"a node this user may not open",
     {"PPDEV_STANDIN_EACCES=1"},
     {"open", "/dev/parport0"},
     "open: EACCES\n"},
    {"no node", {"PPDEV_STANDIN_NO_NODE=1"}, {"open", "/dev/parport0"}, "open: ENOENT\n"},
    {"a cartridge inside the program that cartsim refuses: the port is unplugged",
     {"PPDEV_STANDIN_CARTSIM=--mode\nbogus"},
     {"open", "/dev/parport0", "claim", "rstatus"},
     "open: ok\nclaim: ok\nrstatus: 80\n",
     "ppdev stand-in: parport0: cartsim in process: --mode wants game, nogame, reflash or a "
     "hex byte, not \"bogus\"\n"},
    {"no PC registers",
     {"PPDEV_STANDIN_MODES=0x4"},
     {"open", "/dev/parport0", "claim", "getmodes"},
     "open: ok\nclaim: ok\ngetmodes: 04\n"},
};

TEST(PpdevStandin, AnswersAsTheKernelWould) {
  for (const auto &c : cases) {
    std::vector<std::string> env = preloaded({"PPDEV_STANDIN_SOCKET"});
    env.insert(env.end(), c.env.begin(), c.env.end());
    program_result r = run_program(PROBE_PATH, c.calls, env, "", 10);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // The probe prints a failed call and goes on, so even a case full of errors ends with 0. A
    // misspelt call in the table ends with 2.
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

// The /proc tree lives in TMPDIR only while the process that looked at it
// runs: a process that never looks (a shell on its way to exec a tool, a
// child that ends with _exit) writes none, so leaves none behind.
TEST(PpdevStandin, LeavesNoTreeBehind) {
  // Three ways for a process to end: returning from main after looking in the tree, being replaced
  // by exec, and _exit without exit handlers. The first must write a tree and remove it again;
  // base-addr holds base and hibase in decimal, 888 being 0x378. In the second, "exec" becomes
  // argv[0] of the new run, which starts at "open".
  const struct {
    std::vector<std::string> calls;
    std::string out;
  } cases[] = {
      {{"proc", "parport0/base-addr", "proc", "parport1/irq"}, "proc: 888\t0\nproc: none\n"},
      {{"exec", "open", "/dev/parport0"}, "open: ok\n"},
      {{"open", "/dev/parport0", "_exit"}, "open: ok\n"},
  };
  for (const auto &c : cases) {
    // A new directory for each case, so that leftovers of one are not blamed on the next.
    scratch_dir tmp;
    // The tree goes to /tmp when TMPDIR is unset or empty, where the emptiness check below would
    // miss it.
    program_result r =
        run_program(PROBE_PATH, c.calls, preloaded({"TMPDIR=" + tmp.path()}), "", 10);
    EXPECT_EQ(r.out, c.out) << c.calls[0];
    // Stderr is not compared in this test, only shown when the status is wrong.
    EXPECT_EQ(r.status, 0) << c.calls[0] << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.calls[0];
  }
}

// A setting that cannot be used has to end the program with a message that quotes it in full,
// including a newline inside the value.
TEST(PpdevStandin, AMistypedSettingStopsTheProgram) {
  const struct {
    std::vector<std::string> env;
    std::string err;
  } settings[] = {
      {{"PPDEV_STANDIN_LP=yes"}, "ppdev stand-in: cannot use PPDEV_STANDIN_LP=yes\n"},
      // A port is wired to a socket or to a cartridge inside, never both.
      {{"PPDEV_STANDIN_SOCKET=/tmp/cable.sock", "PPDEV_STANDIN_CARTSIM_0=--mode\ngame"},
       "ppdev stand-in: cannot use PPDEV_STANDIN_CARTSIM_0=--mode\ngame\n"},
  };
  for (const auto &c : settings) {
    program_result r = run_program(PROBE_PATH, {"open", "/dev/parport0"}, preloaded(c.env), "", 10);
    // The probe prints a line for open whether it succeeds or fails, so empty output means the
    // program ended before that line got out.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 98);
  }
}

}  // namespace
