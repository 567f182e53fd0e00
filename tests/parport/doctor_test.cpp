// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink doctor, and the port naming of every job, through the real
// libieee1284 and the emulated ppdev, with cartsim's cartridge inside the
// program. The system's own files (/proc/modules, /etc/group, /dev/usb,
// /dev/port) come from a made-up tree (CARTLINK_SYSTEM_ROOT), so nothing
// depends on the machine the tests run on.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "run_program.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

namespace {

// A healthy machine in the format of /proc/modules, where a module's line gives its name, size,
// use count and users. The text ends in a newline because the lp case below appends one more
// module line to it.
const char *const all_modules =
    "ppdev 24576 0 - Live 0x0000000000000000\n"
    "parport_pc 49152 0 - Live 0x0000000000000000\n"
    "parport 69632 2 ppdev,parport_pc, Live 0x0000000000000000\n";

// A group this process is surely not in, for the node of the port.
gid_t foreign_gid() {
  // With size 0 getgroups only returns how many supplementary groups there are; the second call
  // fills the list. The resize to its return value drops the spare zero element, which would
  // otherwise stand in the list as group 0.
  std::vector<gid_t> mine(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  mine.resize(static_cast<size_t>(getgroups(static_cast<int>(mine.size()), mine.data())));
  // POSIX leaves open whether getgroups includes the effective group, so it is added by hand. A
  // duplicate does no harm, as the list is only searched.
  mine.push_back(getegid());
  // The search starts at an arbitrary high id and steps up past groups the process has: if it were
  // in 54321 and 54322, the result would be 54323.
  gid_t g = 54321;
  while (std::find(mine.begin(), mine.end(), g) != mine.end()) ++g;
  return g;
}

// The name the report is expected to use for the current user. An id without a passwd entry,
// common in containers, falls back to its decimal number, so the expected lines can still be
// built.
std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : std::to_string(getuid());
}

// Splits program output so that tests can compare or search for whole lines. A final newline adds
// no empty element: "a\nb\n" gives two lines, and empty text gives none.
strings lines_of(const std::string &text) {
  strings lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Each test gets a fresh fixture, and so its own scratch directories and group id. SetUp writes a
// healthy system into root, a test changes files there through put or passes variables to
// cartlink, and then checks the output, stderr and exit status that come back.
class Doctor : public ::testing::Test {
protected:
  // Rewrites four files to the healthy state and may be called again at any time: put replaces a
  // file's whole content. It does not delete files a test added under other names.
  void SetUp() override {
    put("proc/modules", all_modules);
    // This release names the directory of modules.dep below and appears in the expected text of
    // the case with missing modules, so the three must change together.
    put("proc/sys/kernel/osrelease", "6.1.0-test\n");
    put("lib/modules/6.1.0-test/modules.dep",
        "kernel/drivers/parport/parport.ko.xz:\n"
        "kernel/drivers/parport/parport_pc.ko.xz: kernel/drivers/parport/parport.ko.xz\n"
        "kernel/drivers/char/ppdev.ko.xz: kernel/drivers/parport/parport.ko.xz\n");
    put("etc/group", "root:x:0:\ncartlp:x:" + std::to_string(gid) + ":\n");
  }

  // The name must be relative: joining an absolute path with / would discard root and write to the
  // real system.
  void put(const std::string &name, const std::string &text) {
    const fs::path path = fs::path(root.path()) / name;
    fs::create_directories(path.parent_path());
    // The temporary stream truncates the old file and closes at the end of the statement, so the
    // text is written out before any program is started.
    std::ofstream(path) << text;
  }

  // cartlink with the emulated ppdev (one port, parport0, its node owned by
  // group cartlp) and cartsim's cartridge behind it.
  program_result cartlink(const strings &args, strings env = {}) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Entries with = set a variable. A bare name takes it out of the environment, so that port
    // settings in the developer's shell cannot change a result; tests also use this form to remove
    // defaults given here.
    strings all = {"CARTLINK_LPT1",
                   "CARTLINK_LPT2",
                   "CARTLINK_LPT3",
                   "CARTLINK_LPT4",
                   "CARTLINK_TRACE",
                   "CARTLINK_LOG",
                   "LD_PRELOAD=" STANDIN_PATH,
                   "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0",
                   "PPDEV_STANDIN_GROUP_ID=" + std::to_string(gid),
                   "PPDEV_STANDIN_CARTSIM=--state\n" + work.path("state") + "\n--log-file\n" +
                       work.path("cartsim.log"),
                   "CARTLINK_SYSTEM_ROOT=" + root.path()};
    // The test's entries come last so that they override the defaults: CARTLINK_LPT1=/dev/null has
    // to win over the bare CARTLINK_LPT1 at the head of the list.
    all.insert(all.end(), env.begin(), env.end());
    // A hung run is reported here for every test. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    program_result r = run_program(CARTLINK_PROGRAM, args, all, work.path());
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  const gid_t gid = foreign_gid();
  // The root directory is the system tree the program sees; work holds the emulated cartridge's
  // state and log. Both are shared by all runs within one test.
  scratch_dir root, work;
};

// The part of the report that needs an answering cartridge. In the version, 1a is the length of
// the text after it: 26 characters. The mode 0x48 is the 'H' that cart_query_mode returns in the
// link tests.
const strings link_ok = {
    "ok    open LPT1: /dev/parport0, base 0x378",
    "ok    idle status: 0x80: the handshake line rests low",
    "ok    wake-up: the cartridge answered",
    "ok    mode: 0x48 (QNL3 reflash tool)",
    "ok    version: 0301001a \"cartsim emulated cartridge\"",
};

TEST_F(Doctor, AWorkingPortIsOkFromTheModulesToTheVersionRecord) {
  program_result r = cartlink({"doctor"});
  strings want = {
      "ok    modules: parport, parport_pc and ppdev are loaded",
      "ok    port parport0: base 0x378, modes PCSPP,TRISTATE,EPP",
      "ok    device /dev/parport0: group cartlp, open to you",
      "ok    lp: the printer driver lp is not loaded",
      "ok    CARTLINK_LPTn: none set: LPT1 is the system's first port",
  };
  want.insert(want.end(), link_ok.begin(), link_ok.end());
  // The whole listing is compared, so an extra, missing or reordered line fails here. The fault
  // cases below only look for one line each.
  EXPECT_EQ(lines_of(r.out), want);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Each fault of the system gives its line with the fix, and the run fails
// when the cartridge cannot be reached.
TEST_F(Doctor, EachFaultGivesItsLineAndFix) {
  const std::string user = user_name();
  // Some cases share a setup and look for different lines of the same report, such as the two with
  // /dev/null. The status is separate from the line because a failed check alone does not fail the
  // run: with lp loaded there is a "fail" line, yet the cartridge answers and the status is 0.
  const struct {
    const char *what;
    strings files;  // name, text, name, text...
    strings env;
    std::string line;
    int status;
  } cases[] = {
      {"ppdev not loaded",
       {"proc/modules", "parport_pc 1 0 - Live 0x0\nparport 1 1 parport_pc, Live 0x0\n"},
       {"PPDEV_STANDIN_NO_NODE=1"},
       "fail  modules: ppdev is not loaded; sudo modprobe -a parport_pc ppdev",
       1},
      {"ppdev not in the kernel's modules",
       {"proc/modules", "", "lib/modules/6.1.0-test/modules.dep", "kernel/fs/ext4/ext4.ko.xz:\n"},
       {"PPDEV_STANDIN_NO_NODE=1"},
       "fail  modules: parport, parport_pc and ppdev are not available for kernel 6.1.0-test; "
       "install the modules of the running kernel (Debian: its linux-image package), then sudo "
       "modprobe -a parport_pc ppdev",
       1},
      {"no device node, ppdev not loaded",
       {"proc/modules", "parport_pc 1 0 - Live 0x0\nparport 1 1 parport_pc, Live 0x0\n"},
       {"PPDEV_STANDIN_NO_NODE=1"},
       "fail  device /dev/parport0: missing: ppdev makes it; sudo modprobe ppdev",
       1},
      {"no device node with ppdev loaded: no udev",
       {},
       {"PPDEV_STANDIN_NO_NODE=1"},
       "fail  device /dev/parport0: missing, with ppdev loaded: nothing made it (no udev, as in a "
       "container); sudo mknod -m 660 /dev/parport0 c 99 0, or pass the host's node in",
       1},
      {"a device path that is no port",
       {},
       {"CARTLINK_LPT1=/dev/null"},
       "fail  open LPT1: cannot open /dev/null: no such parallel port (the system lists parport0)",
       1},
      {"the value is checked too",
       {},
       {"CARTLINK_LPT1=/dev/null"},
       "fail  CARTLINK_LPT1: /dev/null is LPT1, but names no parallel port the system lists",
       1},
      {"a port the system does not list",
       {},
       {"CARTLINK_LPT1=parport:parport1"},
       "fail  open LPT1: cannot open parport1: no such parallel port (the system lists parport0)",
       1},
      {"a name with a space after it",
       {},
       {"CARTLINK_LPT1=parport:parport0 "},
       "fail  open LPT1: cannot open parport0 : no such parallel port (the system lists "
       "parport0); the name has spaces around it: parport0",
       1},
      {"not a value at all",
       {},
       {"CARTLINK_LPT1=garbage"},
       "fail  CARTLINK_LPT1: garbage is LPT1, but it is none of parport:NAME, a device path, "
       "unix:PATH or ssh:HOST",
       1},
      {"no port name: no device is looked at",
       {},
       {"CARTLINK_LPT1=parport:"},
       "fail  CARTLINK_LPT1: parport: is LPT1, but gives an empty port name",
       1},
      {"a serial port",
       {},
       {"CARTLINK_LPT1=/dev/ttyUSB0"},
       "fail  open LPT1: /dev/ttyUSB0 is a serial port: this cable needs a parallel port such as "
       "parport0",
       1},
      {"the card gone, lp not loaded: not lp's doing",
       {},
       {"PPDEV_STANDIN_GONE_AFTER=2"},
       "fail  open LPT1: cannot open parport0 (/dev/parport0): the port is gone (no such device): "
       "its card or its driver went away; check the card, then unload and load parport_pc "
       "again",
       1},
      {"no port, with the modules loaded",
       {},
       {"PPDEV_STANDIN_PORTS="},
       "fail  ports: the kernel lists no parallel port, with parport_pc loaded: this machine has "
       "none; an onboard, PCI or PCIe port is needed; to try everything without one, cartsim "
       "emulates the cartridge: cartsim run -- cartlink doctor",
       1},
      {"not in the node's group",
       {},
       {"PPDEV_STANDIN_EACCES=1"},
       "fail  device /dev/parport0: group cartlp, and you (" + user +
           ") are not in it; sudo usermod -aG cartlp " + user + ", then log in again",
       1},
      {"added to the group, not logged in again",
       {"etc/group", "cartlp:x:" + std::to_string(gid) + ":someone," + user + "\n"},
       {"PPDEV_STANDIN_EACCES=1"},
       "fail  device /dev/parport0: you (" + user +
           ") were added to group cartlp, but this session does not have it yet; log in again",
       1},
      // lp on the port: the shared claim still works, so the cartridge answers.
      {"lp loaded",
       {"proc/modules", std::string(all_modules) + "lp 20480 0 - Live 0x0\n"},
       {"PPDEV_STANDIN_LP=1"},
       "fail  lp: the printer driver lp is loaded and takes ports; sudo modprobe -r lp (to keep "
       "it out: echo blacklist lp | sudo tee /etc/modprobe.d/no-lp.conf)",
       0},
      {"port held by another program",
       {},
       {"PPDEV_STANDIN_HELD_EXCL=1"},
       "fail  holder parport0: claimed now by ppdev0; end the program or unload the driver that "
       "holds it",
       1},
      {"no SPP mode",
       {},
       {"PPDEV_STANDIN_MODES=6"},
       "fail  port parport0: base 0x378, modes TRISTATE,EPP: no SPP mode; set the port to SPP (or "
       "EPP or ECP, which include it) in the BIOS setup",
       1},
      {"no cartridge on the cable",
       {},
       {"PPDEV_STANDIN_CARTSIM", "PPDEV_STANDIN_SOCKET"},
       "fail  wake-up: no answer on LPT1 (/dev/parport0); switch the PSX on with the cartridge "
       "in, and check the cable",
       1},
      {"entry switched off",
       {},
       {"CARTLINK_LPT1="},
       "fail  CARTLINK_LPT1: empty: LPT1 is switched off; unset CARTLINK_LPT1 to use the system's "
       "first port",
       1},
  };
  for (const auto &c : cases) {
    // All cases share one root, so the files of the previous case must be put back first. Without
    // this, the case with no udev, which changes no files, would still see the module list without
    // ppdev from the case before it.
    SetUp();
    for (size_t i = 0; i + 1 < c.files.size(); i += 2) put(c.files[i], c.files[i + 1]);
    program_result r = cartlink({"doctor"}, c.env);
    const strings got = lines_of(r.out);
    EXPECT_NE(std::find(got.begin(), got.end(), c.line), got.end()) << c.what << ":\n" << r.out;
    // The advice follows from the checks shown: no loading of modules the
    // report shows loaded, no lp where it shows lp not loaded.
    const bool modules_ok = r.out.find("ok    modules: ") != std::string::npos;
    // Both flags are read from the report rather than from the case, so the checks below compare
    // the program's advice with its own findings and cover new cases without extra work.
    const bool no_lp = r.out.find("ok    lp: ") != std::string::npos;
    for (const std::string &l : got) {
      if (modules_ok) {
        // None of these patterns matches "modprobe -r lp", which is proper advice when the modules
        // are loaded and lp is too.
        EXPECT_TRUE(l.find("modprobe -a") == std::string::npos &&
                    l.find("modprobe ppdev") == std::string::npos &&
                    l.find("modprobe parport_pc)") == std::string::npos)
            << c.what << ": " << l;
      }
      if (no_lp) {
        EXPECT_TRUE(l.find("lp holds") == std::string::npos &&
                    l.find("such as lp") == std::string::npos &&
                    l.find("modprobe -r lp") == std::string::npos)
            << c.what << ": " << l;
      }
      // Switching the console on can only help once the port has opened. The pattern stops before
      // the digit, so it fits any LPT number.
      if (l.find("the PSX on") != std::string::npos) {
        EXPECT_NE(r.out.find("ok    open LPT"), std::string::npos) << c.what << ": " << l;
      }
      // In the case with modes TRISTATE,EPP the port line lacks PCSPP, so the advice is allowed; a
      // report that shows PCSPP must not give it.
      if (l.find("in the BIOS setup") != std::string::npos) {
        EXPECT_EQ(r.out.find("ok    port parport0: base 0x378, modes PCSPP"), std::string::npos)
            << c.what << ": " << l;
      }
    }
    EXPECT_EQ(r.status, c.status) << c.what << ":\n" << r.out << r.err;
    // A failure says why on stderr, in one line: the check that stopped the run.
    if (c.status)
      EXPECT_TRUE(r.err.rfind("The cartridge was not reached: ", 0) == 0 &&
                  r.err.find('\n') == r.err.size() - 1)
          << c.what << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << c.what;
    // The same with --json: the reason is its message, and the fields not
    // learnt are there as null (the schema check sees these objects too).
    program_result j = cartlink({"--json", "doctor"}, c.env);
    EXPECT_EQ(j.err, r.err) << c.what;
    if (c.status) {
      EXPECT_NE(j.out.find("\"message\": \"The cartridge was not reached: "), std::string::npos)
          << c.what << ":\n"
          << j.out;
      // One string for all four fields also pins their order and spacing. It is checked only for
      // failed runs, because the lp case reaches the cartridge.
      EXPECT_NE(j.out.find("\"mode\": null, \"mode_name\": null, \"version\": null, "
                           "\"version_text\": null"),
                std::string::npos)
          << c.what << ":\n"
          << j.out;
    }
  }
}

// A USB printer adapter on a machine without a parallel port: named, and
// said to be of no use, by doctor, by ports and by a job given its node.
TEST_F(Doctor, AUsbPrinterAdapterIsNamedAndSaidToBeOfNoUse) {
  // An empty regular file is enough: the adapter is recognised by its name in the tree.
  put("dev/usb/lp0", "");
  const strings no_port = {"PPDEV_STANDIN_PORTS="};
  program_result d = cartlink({"doctor"}, no_port);
  const strings got = lines_of(d.out);
  for (const char *line :
       {"fail  ports: the kernel lists no parallel port, with parport_pc loaded: this machine has "
        "none; an onboard, PCI or PCIe port is needed; to try everything without one, cartsim "
        "emulates the cartridge: cartsim run -- cartlink doctor",
        "fail  usb /dev/usb/lp0: a USB printer adapter: it prints only; it cannot drive the "
        "cartridge cable; use an onboard, PCI or PCIe port"})
    EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << d.out;
  EXPECT_EQ(d.status, 1);

  program_result p = cartlink({"ports"}, no_port);
  EXPECT_NE(p.out.find("USB printer adapters:\n  /dev/usb/lp0  cannot drive the cable: it prints "
                       "only; it cannot drive the cartridge cable; use an onboard, PCI or PCIe "
                       "port\n"),
            std::string::npos)
      << p.out;

  // Both spellings must reach the same diagnosis. The first message names the bare path, while the
  // second quotes the value as it was given, with its parport: prefix if it had one.
  for (const char *value : {"parport:/dev/usb/lp0", "/dev/usb/lp0"}) {
    program_result s = cartlink({"--device", value, "status"}, no_port);
    EXPECT_EQ(s.err,
              "LPT1: /dev/usb/lp0 is a USB printer adapter: it prints only; it cannot drive the "
              "cartridge cable; use an onboard, PCI or PCIe port\n"
              "The cartridge does not answer on LPT1 (" +
                  std::string(value) +
                  ", which did not open). Run cartlink doctor for a check of the port.\n")
        << value;
    EXPECT_EQ(s.status, 1);
  }
}

// The JSON result names the device the port turned into and how it is
// reached; doctor's checks come as an array.
TEST_F(Doctor, JsonNamesTheDeviceAndTheChecks) {
  // No variable names LPT1 here, so the device in the result is the one found through the system's
  // first port.
  program_result s = cartlink({"--json", "status"});
  EXPECT_NE(s.out.find("\"port\": 1, \"device\": \"/dev/parport0\", \"port_kind\": \"ppdev\", "
                       "\"ok\": true"),
            std::string::npos)
      << s.out;
  program_result d = cartlink({"--json", "doctor"});
  EXPECT_NE(d.out.find("\"answered\": true, \"checks\": [{\"check\": \"modules\", \"status\": "
                       "\"ok\", \"text\": \"parport, parport_pc and ppdev are loaded\", \"fix\": "
                       "null}"),
            std::string::npos)
      << d.out;
  EXPECT_EQ(d.status, 0);
  program_result off = cartlink({"--json", "doctor"}, {"CARTLINK_LPT1="});
  EXPECT_NE(off.out.find("\"device\": null, \"port_kind\": null, \"ok\": false"), std::string::npos)
      << off.out;
  EXPECT_EQ(off.status, 1);
}

// LPT2 where the system has one port: no module to load, the port there is.
TEST_F(Doctor, ASecondPortWhereThereIsOneNamesTheFirst) {
  program_result r = cartlink({"-p", "2", "doctor"});
  const strings got = lines_of(r.out);
  const std::string line =
      "fail  open LPT2: no parallel port found: the system lists only parport0; use LPT1, or set "
      "CARTLINK_LPT2 to a port";
  EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << r.out;
  // The healthy tree has the modules loaded and lp absent, so a modprobe command anywhere in the
  // report would be wrong advice.
  EXPECT_EQ(r.out.find("modprobe"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

// cartlink ports on a machine with no port: each entry says so, and the
// advice comes once, after the listing.
TEST_F(Doctor, PortsGivesEachPieceOfAdviceOnce) {
  // LPT3 gets a different fault so that the listing has to keep each entry's own reason. The exact
  // comparison shows that the advice is not repeated per entry, and the status is 0 although no
  // entry opens.
  program_result p = cartlink({"ports"}, {"PPDEV_STANDIN_PORTS=", "CARTLINK_LPT3=/dev/ttyUSB0"});
  EXPECT_EQ(p.out,
            "LPT1  system (none listed)  does not open: no parallel port found\n"
            "LPT2  system (none listed)  does not open: no parallel port found\n"
            "LPT3  CARTLINK_LPT3=/dev/ttyUSB0  does not open: /dev/ttyUSB0 is a serial port: this "
            "cable needs a parallel port\n"
            "LPT4  system (none listed)  does not open: no parallel port found\n"
            "System ports: none\n"
            "To do: the kernel finds none on this machine, with parport_pc loaded: it needs an "
            "onboard, PCI or PCIe port; cartsim emulates the cartridge to try everything without "
            "one\n");
  EXPECT_EQ(p.status, 0);
}

// Legacy addresses that only raw I/O reaches are not offered where there
// is no /dev/port; where there is one they are (the library's own list).
TEST_F(Doctor, RawIoPortsAreListedOnlyWhereRawIoCouldOpen) {
  // Bare names remove the emulated ppdev and its cartridge from this run. The system root still
  // points at the scratch tree, where SetUp makes no dev/port.
  const strings no_standin = {"LD_PRELOAD", "PPDEV_STANDIN_CARTSIM"};
  program_result p = cartlink({"ports"}, no_standin);
  // Real ports of the machine may be listed, so only this text is ruled out; "/dev/parport0" does
  // not contain it.
  EXPECT_EQ(p.out.find("/dev/port"), std::string::npos) << p.out;
  EXPECT_EQ(p.status, 0);
}

}  // namespace
