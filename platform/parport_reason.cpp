// SPDX-License-Identifier: GPL-2.0-or-later
#include "parport_reason.h"

#include "claim_deadline.h"
#include "parport_order.h"
#include "printable_text.h"

#include <ieee1284.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Turns a failed attempt to open, claim or list a parallel port into one line that says what
// failed and what to do next. A caller passes the libieee1284 code and errno through
// parport_classify, then hands the resulting fault to parport_open_reason, which picks the cause
// and the hint. The other builders cover ports that are held, in use, absent or unknown, and take
// no fault. The builders share lpt_prefix and parport_describe, so one port reads the same in each
// message. No state is kept between calls.
constexpr const char *load_modules_hint =
    "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev)";

std::string lpt_prefix(int lpt) { return "LPT" + std::to_string(lpt) + ": "; }

// An empty list reads "none", which keeps the sentence around it whole. Two ports give "parport0,
// parport1".
std::string listed_text(const std::vector<std::string> &listed) {
  if (listed.empty()) return "none";
  std::string text;
  for (const auto &name : listed) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

// These are the errnos that parport_classify has a case for, so the two switches must change
// together. An errno added only there would still be reported here as telling nothing.
bool parport_errno_tells(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return true;
    default:
      return false;
  }
}

// The errno decides first; exclusive_refused and code count only when it names no cause. An open
// that fails with ENXIO is no_device even after a refused exclusive claim, while err 0 after such
// a refusal is busy. The faults no_node, held, no_pin_access and no_spp never come from here: a
// caller has to choose those itself.
parport_fault parport_classify(parport_stage stage, int code, int err, bool has_device_file,
                               bool lockdown, bool exclusive_refused) {
  switch (err) {
    case EACCES:
      // Without a device file the port was tried by raw I/O, where joining a group would not help,
      // so the fault and its hint differ.
      return has_device_file ? parport_fault::permission : parport_fault::raw_not_permitted;
    case EPERM:
      // Lockdown refuses raw I/O even to root; ppdev is not affected by it,
      // so EPERM under lockdown means the raw method was what failed.
      if (lockdown) return parport_fault::lockdown;
      return has_device_file ? parport_fault::permission : parport_fault::raw_not_permitted;
    case EBUSY:
      return parport_fault::busy;
    case ENODEV:
      // The port was there when listed: its card or its driver went away.
      return parport_fault::gone;
    // ENOENT shares the rule for ENXIO: at the claim stage it counts as busy, at the open stage as
    // a missing device.
    case ENOENT:
    case ENXIO:
      // ppdev answers a claim it cannot register (someone holds the port
      // exclusively, or refuses to share it) with ENXIO.
      return stage == parport_stage::claim ? parport_fault::busy : parport_fault::no_device;
    default:
      break;
  }
  // Reached only when errno gave no cause, for example when it is 0.
  if (exclusive_refused) return parport_fault::busy;
  if (code == E1284_INIT) return parport_fault::busy;
  return parport_fault::other;
}

std::string parport_describe(const std::string &name, const std::string &device_file,
                             unsigned long base) {
  if (!device_file.empty()) return name + " (" + device_file + ")";
  // Room enough for the 16 hex digits of a 64-bit base and the closing null.
  char text[32];
  std::snprintf(text, sizeof text, "%lx", base);
  return name + " (raw I/O at 0x" + text + ")";
}

// Returns string literals, so the caller frees nothing, and a code without a case still gets a
// text rather than nullptr.
const char *parport_code_text(int code) {
  switch (code) {
    case E1284_OK:
      return "no error";
    case E1284_NOTIMPL:
      return "not implemented by libieee1284";
    case E1284_NOTAVAIL:
      return "not available on this system";
    case E1284_TIMEDOUT:
      return "timed out";
    case E1284_REJECTED:
      return "negotiation rejected";
    case E1284_NEGFAILED:
      return "negotiation failed";
    case E1284_NOMEM:
      return "out of memory";
    case E1284_INIT:
      return "the port could not be initialised";
    case E1284_SYS:
      return "system error";
    case E1284_NOID:
      return "no IEEE 1284 device ID";
    case E1284_INVALIDPORT:
      return "invalid port";
    default:
      return "unknown libieee1284 error";
  }
}

// Starts with the port's description and appends the cause and hint for the fault. code and err
// are used only for parport_fault::other, and group only for the permission hint.
std::string parport_open_reason(int lpt, const std::string &name, const std::string &device_file,
                                unsigned long base, parport_fault fault, int code, int err,
                                const std::string &group) {
  std::string text =
      lpt_prefix(lpt) + "cannot open " + parport_describe(name, device_file, base) + ": ";
  // Shared by the two raw I/O faults. It names the port's own node when the name is a kernel
  // port's, and speaks of a device in general for one such as 0x378.
  const std::string ppdev_hint =
      "load the parport_pc and ppdev modules (modprobe -a parport_pc ppdev) so the port is "
      "reached through " +
      (parport_is_kernel_port(name) ? "/dev/" + name : std::string("a /dev/parport device"));
  switch (fault) {
    case parport_fault::permission:
      return text + "permission denied; add yourself to the group that owns " + device_file + " (" +
             (group.empty() ? std::string("usually lp") : printable(group)) + ")";
    case parport_fault::busy:
      return text + "port busy or exclusive access refused; another driver such as lp holds it" +
             " (unload it with modprobe -r lp)";
    case parport_fault::lockdown:
      return text + "raw I/O refused under kernel lockdown; " + ppdev_hint;
    case parport_fault::raw_not_permitted:
      return text + "raw I/O not permitted; " + ppdev_hint;
    case parport_fault::no_device:
      return text + "no such device; " + load_modules_hint;
    case parport_fault::no_node: {
      const std::string node =
          parport_is_kernel_port(name) ? "/dev/" + name : std::string("/dev/parportN");
      // substr(7) skips the seven letters of "parport" and leaves the port's number: for parport0
      // the command ends in "/dev/parport0 c 99 0". The call depends on the parport_is_kernel_port
      // test, since substr throws on a name shorter than that.
      return text + "no device file " + node +
             " although ppdev is loaded: nothing made it (no udev, as in a container); make it "
             "with sudo mknod -m 660 " +
             node + " c 99 " + (parport_is_kernel_port(name) ? name.substr(7) : std::string("N")) +
             ", or pass the host's node in";
    }
    case parport_fault::gone:
      return text +
             "the port is gone (no such device): its card or its driver went away; check "
             "the card, then unload and load parport_pc again";
    case parport_fault::held:
      return text + "port busy or exclusive access refused: another driver or program holds it";
    case parport_fault::no_pin_access:
      return text + "no register-level access to this port; load the ppdev module (modprobe ppdev)";
    case parport_fault::no_spp:
      return text +
             "no register-level access to this port: it offers no SPP mode; set the port "
             "to SPP (or EPP or ECP, which include it) in the BIOS setup";
    // Leaves the switch for the general texts below, which use the library code and errno.
    case parport_fault::other:
      break;
  }
  // errno explains the failure only where the library reports a system error. With err 0 strerror
  // would describe a success, so the library's own text is used then.
  if (code == E1284_SYS && err != 0) return text + std::strerror(err);
  return text + parport_code_text(code);
}

std::string parport_held_reason(int lpt, const std::string &name, const std::string &device_file,
                                unsigned long base, int holder) {
  return lpt_prefix(lpt) + "cannot open " + parport_describe(name, device_file, base) +
         ": already in use as LPT" + std::to_string(holder) + "; give each entry its own port";
}

std::string parport_in_use_reason(int lpt, const std::string &name, const std::string &device_file,
                                  unsigned long base) {
  // An empty name must not reach parport_describe, whose text would then start with a bare space
  // before the bracket.
  const std::string what =
      name.empty() ? "a parallel port" : parport_describe(name, device_file, base);
  return lpt_prefix(lpt) + "cannot open " + what + ": " + PORT_IN_USE_REASON;
}

// Only parport_pc decides here, since that driver finds the ports; the ppdev and lp flags are not
// looked at.
std::string parport_none_hint(const parport_drivers &drivers) {
  if (!drivers.parport_pc) return load_modules_hint;
  return "the kernel finds none on this machine, with parport_pc loaded: it needs an onboard, PCI "
         "or PCIe port; cartsim emulates the cartridge to try everything without one";
}

// At least one digit must follow the prefix, and nothing but digits: "/dev/ttyS0" matches,
// "/dev/ttyS" and "/dev/ttyS0x" do not. The size test is needed because all_of is true for an
// empty range.
bool is_serial_port_node(const std::string &path) {
  for (const char *prefix : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyAMA"}) {
    const std::string p = prefix;
    if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
        std::all_of(path.begin() + static_cast<long>(p.size()), path.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

std::string parport_absent_reason(int lpt, const std::vector<std::string> &listed,
                                  const parport_drivers &drivers) {
  if (listed.empty())
    return lpt_prefix(lpt) + "no parallel port found; " + parport_none_hint(drivers);
  // The n-th listed port belongs to LPTn, so the list's size is the last entry that works unset.
  // With two ports and lpt 3 the advice is "use LPT1 to LPT2, or set CARTLINK_LPT3 to a port".
  const std::string last = "LPT" + std::to_string(listed.size());
  return lpt_prefix(lpt) + "no parallel port found: the system lists only " + listed_text(listed) +
         "; use " + (listed.size() == 1 ? last : "LPT1 to " + last) + ", or set CARTLINK_LPT" +
         std::to_string(lpt) + " to a port";
}

namespace {

// The number of /dev/lpN, or -1.
int printer_node_number(const std::string &path) {
  const std::string prefix = "/dev/lp";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = path.substr(prefix.size());
  // The limit of three digits keeps the value at 999 or less, and the digit test means stoi below
  // cannot throw.
  if (digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(digits);
}

// Text made only of blanks gives "". Past that test a last non-blank character must exist, so the
// length is right: " parport0" runs from 1 to 8 and yields 8 characters.
std::string trimmed(const std::string &text) {
  const size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

}  // namespace

// Goes from the mistakes with their own advice to the general answer, and the first match wins: an
// empty name, a serial port, a printer node, then a name that is not listed.
std::string parport_unknown_reason(int lpt, const std::string &wanted,
                                   const std::vector<std::string> &listed,
                                   const parport_drivers &drivers) {
  if (wanted.empty())
    return lpt_prefix(lpt) + "parport: needs a port name such as parport0 or /dev/parport0";
  const std::string such = listed.empty() ? "" : " such as " + listed.front();
  if (is_serial_port_node(wanted))
    return lpt_prefix(lpt) + printable(wanted) +
           " is a serial port: this cable needs a parallel port" + such;
  if (const int n = printer_node_number(wanted); n >= 0)
    return lpt_prefix(lpt) + printable(wanted) +
           " is the printer driver's node, not the port: the port is /dev/parport" +
           std::to_string(n) + " (parport:parport" + std::to_string(n) + ")" +
           (drivers.lp ? ", and the printer driver lp must be unloaded first (sudo modprobe -r lp)"
                       : "");
  const std::string text = lpt_prefix(lpt) + "cannot open " + printable(wanted) +
                           ": no such parallel port (the system lists " + listed_text(listed) + ")";
  // Trimming only helps to word the hint; the name is still refused. The test against wanted
  // limits the hint to names that really had blanks around them.
  const std::string bare = trimmed(wanted);
  for (const std::string &name : listed)
    if (bare != wanted && (bare == name || bare == "/dev/" + name))
      return text + "; the name has spaces around it: " + bare;
  if (listed.empty()) return text + "; " + parport_none_hint(drivers);
  return text;
}

std::string parport_list_reason(int lpt, int code) {
  return lpt_prefix(lpt) + "cannot list the parallel ports: " + parport_code_text(code);
}
