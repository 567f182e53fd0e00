// SPDX-License-Identifier: GPL-2.0-or-later
// The six shipped tools, unchanged, through the real installed libieee1284
// and the emulated ppdev (tests/support/ppdev) preloaded into them, with an
// emulated cartridge on the far end of the port's cable. The port is found
// by discovery (CARTLINK_LPTn unset), by name and by device path.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>

#include "cable_server.h"
#include "cartridge_state.h"
#include "data_pattern.h"
#include "emulated_cartridge.h"
#include "psx_exe.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

namespace {

// The emulated cartridge behind a socket, served from a thread of the test,
// writing down what reaches the cable ("D 14", "C 0c", "S f8").
class cartridge_socket : public cable_peer {
public:
  explicit cartridge_socket(const std::string &path, uint8_t mode = SIM_MODE_REFLASH,
                            cartridge_config config = {}) {
    cartridge_state state = fresh_cartridge_state();
    state.mode = mode;
    cart_ = std::make_unique<emulated_cartridge>(config, state);
    std::string error;
    listening_ = listener_.listen(path, &error);
    if (listening_)
      thread_ = std::thread([this] {
        std::string problem;
        cable_serve(listener_.fd(), *this, &stop_, nullptr, &problem);
      });
  }
  ~cartridge_socket() override {
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }

  void on_data(uint8_t v) override {
    note('D', v);
    cart_->on_data(v);
  }
  void on_control(uint8_t v) override {
    note('C', v);
    cart_->on_control(v);
  }
  uint8_t on_status_read() override {
    uint8_t v = cart_->on_status_read();
    note('S', v);
    return v;
  }
  bool wants_hangup() const override { return cart_->wants_hangup(); }
  void on_connect() override {
    cart_->on_connect();
    ++connects_;
  }
  void on_disconnect() override {
    cart_->on_disconnect();
    ++disconnects_;
  }

  // What reached the cable, taken once the tool has ended: waits (at most
  // 5 s) until no connection is waiting or open any more.
  strings events() {
    settle();
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  strings log() {
    settle();
    std::lock_guard<std::mutex> guard(lock_);
    return cart_->log();
  }
  void forget() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
    cart_->clear_log();
  }
  const cartridge_state &state() const { return cart_->state(); }

private:
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      pollfd waiting{listener_.fd(), POLLIN, 0};
      if (::poll(&waiting, 1, 0) == 0 && connects_ == disconnects_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void note(char what, uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%c %02x", what, v);
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(text);
  }

  std::unique_ptr<emulated_cartridge> cart_;
  cable_listener listener_;
  bool listening_ = false;
  volatile std::sig_atomic_t stop_ = 0;
  std::atomic<int> connects_{0}, disconnects_{0};
  std::thread thread_;
  std::mutex lock_;
  strings events_;
};

class RealLibrary : public ::testing::Test {
protected:
  // The kernel's modules come from a made-up tree, so that the advice does
  // not depend on the machine: parport_pc loaded; ppdev and lp not.
  void SetUp() override {
    dir = scratch.path();
    socket = (dir / "cable.sock").string();
    fs::create_directories(dir / "system/proc");
    std::ofstream(dir / "system/proc/modules")
        << "parport_pc 1 0 - Live 0x0\nparport 1 1 parport_pc, Live 0x0\n";
  }
  void TearDown() override {
    cart.reset();
    fs::remove_all(dir);
  }

  void plug_in(uint8_t mode = SIM_MODE_REFLASH, cartridge_config config = {}) {
    cart = std::make_unique<cartridge_socket>(socket, mode, config);
    ASSERT_TRUE(cart->listening());
  }

  // Runs a shipped tool with the emulated ppdev preloaded; the port table
  // entries are unset (discovery) unless env sets them.
  program_result run(const std::string &name, const strings &args, strings env = {}) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    strings all = {"CARTLINK_LPT1",
                   "CARTLINK_LPT2",
                   "CARTLINK_LPT3",
                   "CARTLINK_LPT4",
                   "LD_PRELOAD=" STANDIN_PATH,
                   "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0",
                   "PPDEV_STANDIN_SOCKET=" + socket,
                   "PPDEV_STANDIN_LOG=" + (dir / "ioctls").string(),
                   "CARTLINK_SYSTEM_ROOT=" + (dir / "system").string()};
    all.insert(all.end(), env.begin(), env.end());
    program_result r = run_program(std::string(TOOL_DIR) + "/" + name, args, all, dir.string());
    EXPECT_FALSE(r.timed_out) << name;
    return r;
  }
  strings ioctls() { return read_lines(dir / "ioctls"); }

  // The same with the port wired to cartsim's cartridge inside the tool's
  // process (state in dir/state, command log in dir/cartsim.log).
  program_result run_in_process(const std::string &name, const strings &args) {
    const std::string options =
        "--state\n" + (dir / "state").string() + "\n--log-file\n" + (dir / "cartsim.log").string();
    // Without the ioctl log: a line per register access would cost more
    // than the job.
    return run(name, args,
               {"PPDEV_STANDIN_SOCKET", "PPDEV_STANDIN_LOG", "PPDEV_STANDIN_CARTSIM=" + options});
  }

  scratch_dir scratch;

  fs::path dir;
  std::string socket;
  std::unique_ptr<cartridge_socket> cart;
};

// The cartridge's log lines of a cartver run.
const strings cartver_log = {"wake", "version", "mode 48", "disconnect data=00"};
const std::string cartver_out = "0301001a \"cartsim emulated cartridge\"\n";

TEST_F(RealLibrary, CartverFindsThePortByDiscovery) {
  plug_in();
  auto r = run("cartver", {});
  EXPECT_EQ(r.out, cartver_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cart->log(), cartver_log);
}

TEST_F(RealLibrary, UploadAndDumpramRoundTripByNameAndByDevicePath) {
  plug_in(SIM_MODE_GAME);
  std::vector<uint8_t> data(4096 + 77);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 5);
  write_bytes(dir / "data.bin", data);
  auto up = run("upload", {"data.bin", "80010000"}, {"CARTLINK_LPT1=parport:parport0"});
  EXPECT_EQ(up.out, "");
  EXPECT_EQ(up.err, "Done.\n");
  EXPECT_EQ(up.status, 0);

  // Back through LPT2, the second of two ports, named by its device file.
  auto down = run("dumpram", {"-p2", "back.bin", "80010000", "104d"},
                  {"CARTLINK_LPT2=parport:/dev/parport1", "PPDEV_STANDIN_PORTS=0,1",
                   "PPDEV_STANDIN_SOCKET", "PPDEV_STANDIN_SOCKET_1=" + socket});
  EXPECT_EQ(down.out, "80010000 to 8001104c > [back.bin], Using LPT2.\n");
  EXPECT_EQ(down.err, "Done.\n");
  EXPECT_EQ(down.status, 0);
  EXPECT_EQ(read_bytes(dir / "back.bin"), data);
}

TEST_F(RealLibrary, RunexeLoadsAndStarts) {
  plug_in();
  write_bytes(dir / "prog.exe", psx_exe(0x80010010, 0x80010000, pattern(300, 4)));
  auto r = run("runexe", {"prog.exe"});
  EXPECT_EQ(r.out, "text=80010000\npc=80010010\n");
  EXPECT_EQ(r.err, "Done.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cart->log(),
            (strings{"wake", "mode 48", "wake", "write 80010000+256 checksum ok",
                     "write 80010100+44 checksum ok", "exec 80010010", "disconnect data=00"}));
}

// The two whole-ROM jobs move 512 KiB each: the port's registers go to a
// cartridge inside the tool's process (cartsim's own, with its state
// directory and command log), not over the socket, a round trip per status
// read. What is proven is the same: the shipped tool, the real library and
// the ppdev ioctls for the whole ROM.
TEST_F(RealLibrary, DumpromReadsTheWholeRom) {
  auto r = run_in_process("dumprom", {"image.bin"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Reading...\nDone.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / "image.bin"), fresh_rom_image());
  // The ROM copied to RAM, read back in 2048 blocks of 256 bytes, the mode
  // asked once more, and the port left idle.
  strings log = read_lines(dir / "cartsim.log");
  ASSERT_EQ(log.size(), 4u + 2048u + 2u);
  EXPECT_EQ(strings(log.begin(), log.begin() + 5),
            (strings{"wake", "mode 48", "wake", "rom to ram ok", "read 80040000+256 ok"}));
  EXPECT_EQ(strings(log.end() - 3, log.end()),
            (strings{"read 800bff00+256 ok", "mode 48", "disconnect data=00"}));
}

TEST_F(RealLibrary, FlashromProgramsThePaddedImage) {
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i ^ 0x5A);
  write_bytes(dir / "new.rom", image);
  auto r = run_in_process("flashrom", {"new.rom"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Sending...\nFlashing...\nDone.\n");
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> expected = image;
  expected.resize(0x80000, 0xFF);
  EXPECT_EQ(read_bytes(dir / "state" / "rom.bin"), expected);
  strings log = read_lines(dir / "cartsim.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "disconnect data=00");
}

// The same job through the virtual cable and through the real library puts
// the same data writes and status reads on the cable. The kernel and the
// library add control writes; the cartridge ignores the control register,
// so they cannot change what it does, and its log is the same.
TEST_F(RealLibrary, SameCableTrafficAsTheVirtualCable) {
  plug_in();
  // The byte protocol, as the stand-in speaks it: no probe for batches.
  auto direct = run("cartver", {}, {"CARTLINK_LPT1=unix:" + socket, "CARTLINK_CABLE_BATCHES=0"});
  ASSERT_EQ(direct.out, cartver_out);
  strings cable_events = cart->events();
  strings cable_log = cart->log();
  cart->forget();

  auto real = run("cartver", {});
  ASSERT_EQ(real.out, cartver_out);
  strings real_events = cart->events();
  EXPECT_EQ(cart->log(), cable_log);

  auto without_control = [](const strings &events) {
    strings kept;
    for (const auto &e : events)
      if (e[0] != 'C') kept.push_back(e);
    return kept;
  };
  auto control_only = [](const strings &events) {
    strings kept;
    for (const auto &e : events)
      if (e[0] == 'C') kept.push_back(e);
    return kept;
  };
  EXPECT_EQ(without_control(real_events), without_control(cable_events));
  EXPECT_GT(without_control(real_events).size(), 50u);
  // Through the cable the link writes control once (0x00: data lines
  // driven). Through the real library, before the link's first write: each
  // claim restores the device's saved control value and enables the port's
  // interrupt; the library's discovery probe and its capability probe each
  // claim a new device (0x0c, 0x1c), the backend's claim restores what the
  // probe left (0x1c, 0x1c), and the backend turns the data drivers on
  // (PPDATADIR: 0x1c again). The link's own write then keeps the interrupt
  // enable the kernel set: ppdev writes only the four control lines.
  EXPECT_EQ(control_only(cable_events), (strings{"C 00"}));
  EXPECT_EQ(control_only(real_events),
            (strings{"C 0c", "C 1c", "C 0c", "C 1c", "C 1c", "C 1c", "C 1c", "C 10"}));
}

// Why a port could not be used, through the real library: the reason on
// stderr, and the job finds no port. The cartridge got no command (the
// kernel's claims may still have written the control register).
struct refusal_case {
  const char *what;
  strings env;
  std::string reason;
};

TEST_F(RealLibrary, RefusedPortsAreExplained) {
  plug_in();
  const std::string modules =
      "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)";
  const refusal_case cases[] = {
      {"user not in the node's group",
       {"PPDEV_STANDIN_EACCES=1"},
       "LPT1: cannot open parport0 (/dev/parport0): permission denied; add yourself to the group "
       "that owns /dev/parport0 (lp)"},
      {"ppdev not loaded",
       {"PPDEV_STANDIN_NO_NODE=1"},
       "LPT1: cannot open parport0 (raw I/O at 0x378): raw I/O not permitted; " + modules +
           " so the port is reached through /dev/parport0"},
      {"ppdev not loaded, kernel locked down",
       {"PPDEV_STANDIN_NO_NODE=1", "PPDEV_STANDIN_LOCKDOWN=1"},
       "LPT1: cannot open parport0 (raw I/O at 0x378): raw I/O refused under kernel lockdown; " +
           modules + " so the port is reached through /dev/parport0"},
      {"another program has it exclusively",
       {"PPDEV_STANDIN_HELD_EXCL=1"},
       "LPT1: cannot open parport0 (/dev/parport0): in use by another program, which has the "
       "port claimed; try again when it is done"},
      {"no register-level access",
       {"PPDEV_STANDIN_MODES=4"},
       "LPT1: cannot open parport0 (/dev/parport0): no register-level access to this port; "
       "load the ppdev module (modprobe ppdev)"},
      {"the card is gone at open: not the printer driver's doing",
       {"PPDEV_STANDIN_GONE_AFTER=2"},
       "LPT1: cannot open parport0 (/dev/parport0): the port is gone (no such device): its card "
       "or its driver went away; check the card, then unload and load parport_pc "
       "again"},
      {"no port at all, with parport_pc loaded",
       {"PPDEV_STANDIN_PORTS="},
       "LPT1: no parallel port found; the kernel finds none on this machine, with parport_pc "
       "loaded: it needs an onboard, PCI or PCIe port; cartsim emulates the cartridge to try "
       "everything without one"},
      {"named port not listed: the modules are loaded",
       {"CARTLINK_LPT1=parport:parport5"},
       "LPT1: cannot open parport5: no such parallel port (the system lists parport0)"},
      {"a serial port",
       {"CARTLINK_LPT1=/dev/ttyUSB0"},
       "LPT1: /dev/ttyUSB0 is a serial port: this cable needs a parallel port such as parport0"},
      {"the printer driver's node",
       {"CARTLINK_LPT1=/dev/lp0"},
       "LPT1: /dev/lp0 is the printer driver's node, not the port: the port is /dev/parport0 "
       "(parport:parport0)"},
  };
  for (const auto &c : cases) {
    auto r = run("cartver", {}, c.env);
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.reason + "\nConnection refused.\n") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    for (const auto &line : cart->log()) EXPECT_EQ(line, "disconnect data=00") << c.what;
  }
}

// lp registered on the port: ppdev refuses the exclusive registration, the
// library's capability probe fails and it reports no register access. The
// port is opened shared instead and the job succeeds.
TEST_F(RealLibrary, APortThatLpIsRegisteredOnIsShared) {
  plug_in();
  auto r = run("cartver", {}, {"PPDEV_STANDIN_LP=1"});
  EXPECT_EQ(r.out, cartver_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cart->log(), cartver_log);
  strings lines = ioctls();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "parport0 PPCLAIM ENXIO"), lines.end());
}

// Another process has the port claimed for a while: the shared claim waits
// for it, then the job runs.
TEST_F(RealLibrary, APortClaimedElsewhereIsWaitedFor) {
  plug_in();
  auto r = run("cartver", {}, {"PPDEV_STANDIN_HELD_MS=200"});
  EXPECT_EQ(r.out, cartver_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Another process keeps the port claimed: after a short wait the tool says
// so and gives up, instead of sleeping in the kernel for as long as the
// other program holds on.
TEST_F(RealLibrary, APortKeptClaimedElsewhereIsInUse) {
  plug_in();
  const auto start = std::chrono::steady_clock::now();
  auto r = run("cartver", {}, {"PPDEV_STANDIN_HELD_MS=30000"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "LPT1: cannot open parport0 (/dev/parport0): in use by another program, which has the "
            "port claimed; try again when it is done\nConnection refused.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The card goes away in the middle of a dump: the job fails and leaves no
// partial file.
TEST_F(RealLibrary, ACardGoneMidJobLeavesNoFile) {
  plug_in(SIM_MODE_GAME);
  auto r = run("dumpram", {"out.bin", "80010000", "1000"}, {"PPDEV_STANDIN_GONE_AFTER=400"});
  EXPECT_EQ(r.out, "80010000 to 80010fff > [out.bin], Using LPT1.\n");
  EXPECT_NE(r.err.find("Failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// LPT2 asked for while the system lists one port: the dump fails with the
// reason and leaves no file.
TEST_F(RealLibrary, AMissingPortFailsADumpAndLeavesNoFile) {
  plug_in(SIM_MODE_GAME);
  auto r = run("dumpram", {"-p2", "out.bin", "80010000", "100"});
  EXPECT_EQ(r.out, "80010000 to 800100ff > [out.bin], Using LPT2.\n");
  EXPECT_EQ(r.err,
            "LPT2: no parallel port found: the system lists only parport0; use LPT1, or set "
            "CARTLINK_LPT2 to a port\nFailed.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// The cartridge would take a billion status reads over 'B'; the card goes
// away long before, and the wait without a budget must end.
TEST_F(RealLibrary, ACardGoneEndsAnEndlessWait) {
  cartridge_config slow;
  slow.rom_time = 1000000000;
  plug_in(SIM_MODE_REFLASH, slow);
  auto r = run("dumprom", {"image.bin"}, {"PPDEV_STANDIN_GONE_AFTER=20000"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed.(-6)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "image.bin"));
}

}  // namespace
