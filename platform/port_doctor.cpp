// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_doctor.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "parport_order.h"
#include "parport_port.h"
#include "port_table.h"
#include "printable_text.h"
#include "system_files.h"

namespace {

// Finds out why an LPT entry can or cannot reach its parallel port, and reports each finding with
// a status and, where there is one, a remedy. port_system_checks reads the module list once and
// hands it to the helpers, which append to one vector, so the order of calls is the order of the
// report. For a real port it goes from the modules to the kernel's ports, then to the device file
// and holders of the one port the entry would open. An entry set to a cable that needs no kernel
// port skips all that. USB adapters and the variables are reported either way.
constexpr const char *MODULES[] = {"parport", "parport_pc", "ppdev"};

// The first line of a system file. The parport driver's own files are read
// where libieee1284 reads them, never below the root: they describe the
// ports it lists.
std::string first_line(const std::string &path, bool below_root = true) {
  std::ifstream file(below_root ? system_path(path) : path);
  std::string text;
  // A missing or empty file leaves text empty, and callers take "" as not known rather than as an
  // error.
  std::getline(file, text);
  return text;
}

// The names in /proc/modules; false when it cannot be read.
bool loaded_modules(std::set<std::string> *names) {
  std::ifstream file(system_path("/proc/modules"));
  // The result keeps an unreadable list apart from an empty one. The set stays as it was, so later
  // lookups rest on kernel_module_loaded alone.
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) names->insert(line.substr(0, line.find(' ')));
  return true;
}

// A driver built into the kernel has no line in /proc/modules, so absence from the set does not
// settle it and a second source is asked.
bool module_loaded(const std::set<std::string> &listed, const std::string &name) {
  return listed.count(name) || kernel_module_loaded(name);
}

// Whether the running kernel has the module at all: built in, or a file
// modprobe can find. Where the kernel's module lists are missing (modules
// put in by hand) nobody can tell: it counts as there.
bool module_available(const std::string &release, const std::string &name) {
  // Becomes true once either list can be opened. Only then does finding no match mean that the
  // kernel lacks the module.
  bool listed = false;
  for (const char *list : {"/modules.builtin", "/modules.dep"}) {
    std::ifstream file(system_path("/lib/modules/" + release + list));
    listed |= bool(file);
    std::string line;
    while (std::getline(file, line)) {
      // A modules.dep line carries its dependencies after a colon, and these must not count as a
      // match. A modules.builtin line has no colon and is kept whole.
      const std::string path = line.substr(0, line.find(':'));
      const size_t slash = path.rfind('/');
      const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
      // The ".ko" in the comparison keeps parport from matching parport_pc.ko, while testing only
      // the start still accepts compressed files such as parport_pc.ko.xz.
      if (base.rfind(name + ".ko", 0) == 0) return true;
    }
  }
  return !listed;
}

// Joins words as in a sentence: three give "parport, parport_pc and ppdev", two give "parport and
// ppdev", and one stands alone.
std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

port_check modules_check(const std::set<std::string> &listed, bool readable) {
  // Without the list nothing can be said about the modules, so this is a note and not a failure.
  if (!readable) return {"modules", check_status::note, "cannot read /proc/modules", ""};
  std::vector<std::string> missing, unavailable;
  const std::string release = first_line("/proc/sys/kernel/osrelease");
  for (const char *name : MODULES) {
    if (module_loaded(listed, name)) continue;
    missing.push_back(name);
    // With the release unknown there is no directory to search, so the module counts only as
    // missing and the advice stays modprobe.
    if (!release.empty() && !module_available(release, name)) unavailable.push_back(name);
  }
  if (missing.empty())
    return {"modules", check_status::ok, "parport, parport_pc and ppdev are loaded", ""};
  // Comes before the plain "not loaded" answer because modprobe cannot load a module the kernel
  // does not have. Only the unavailable modules are named, even if others are missing too.
  if (!unavailable.empty())
    return {"modules", check_status::fail,
            joined(unavailable) + (unavailable.size() == 1 ? " is" : " are") +
                " not available for kernel " + release,
            "install the modules of the running kernel (Debian: its linux-image package), then "
            "sudo modprobe -a parport_pc ppdev"};
  return {"modules", check_status::fail,
          joined(missing) + (missing.size() == 1 ? " is" : " are") + " not loaded",
          "sudo modprobe -a parport_pc ppdev"};
}

std::string hex(unsigned long value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// The kernel's ports with their modes; SPP is what the cable needs.
void ports_checks(const std::set<std::string> &modules, std::vector<port_check> *checks) {
  std::vector<parport_listing> ports;
  // An empty name makes parport_target choose by index, so counting up until it finds nothing
  // walks the system's whole list.
  for (int i = 0;; ++i) {
    auto port = parport_target("", i);
    if (!port) break;
    ports.push_back(*port);
  }
  bool any = false;
  for (const parport_listing &p : ports) {
    // Ports listed by a legacy address have no directory under /proc/sys/dev/parport. They are
    // passed over and do not count as found by the kernel.
    if (!parport_is_kernel_port(p.name)) continue;
    any = true;
    const std::string modes = first_line("/proc/sys/dev/parport/" + p.name + "/modes", false);
    // port_system_checks looks for names that start with "port parport" to learn whether a real
    // port exists, so this wording must not change on its own.
    const std::string name = "port " + p.name;
    // No modes to read is no evidence against the port, so it passes with its base address alone.
    if (modes.empty()) {
      checks->push_back({name, check_status::ok, "base " + hex(p.base), ""});
    } else if (modes.find("PCSPP") == std::string::npos) {
      checks->push_back(
          {name, check_status::fail, "base " + hex(p.base) + ", modes " + modes + ": no SPP mode",
           "set the port to SPP (or EPP or ECP, which include it) in the BIOS setup"});
    } else {
      checks->push_back({name, check_status::ok, "base " + hex(p.base) + ", modes " + modes, ""});
    }
  }
  // With no kernel port found, the advice depends on the driver: load parport_pc if it is not
  // there, otherwise the machine itself lacks a port.
  if (!any && !module_loaded(modules, "parport_pc"))
    checks->push_back(
        {"ports", check_status::fail, "the kernel lists no parallel port",
         "load parport_pc (sudo modprobe parport_pc); a machine without a port needs an onboard, "
         "PCI or PCIe one, and cartsim emulates the cartridge to try everything without one"});
  else if (!any)
    checks->push_back({"ports", check_status::fail,
                       "the kernel lists no parallel port, with parport_pc loaded: this machine "
                       "has none",
                       "an onboard, PCI or PCIe port is needed; to try everything without one, "
                       "cartsim emulates the cartridge: cartsim run -- cartlink doctor"});
}

// The name of group gid: from /etc/group below the root, else the system's.
std::string group_name(gid_t gid, std::vector<std::string> *members) {
  std::ifstream file(system_path("/etc/group"));
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ':')) fields.push_back(field);
    // The gid is compared as text, so a malformed field simply does not match and nothing has to
    // be parsed.
    if (fields.size() < 3 || fields[2] != std::to_string(gid)) continue;
    // A group without members has only three fields here: splitting "lp:x:7:" yields nothing after
    // the last colon.
    if (fields.size() > 3) {
      std::stringstream names(fields[3]);
      while (std::getline(names, field, ',')) members->push_back(field);
    }
    return fields[0];
  }
  if (const group *g = getgrgid(gid)) {
    // gr_mem ends with a null pointer. The names are copied into strings because a later group
    // lookup may reuse the storage behind g.
    for (char **m = g->gr_mem; m && *m; ++m) members->push_back(*m);
    return g->gr_name ? g->gr_name : std::to_string(gid);
  }
  // A gid without an entry anywhere is shown as its number.
  return std::to_string(gid);
}

// Asks what this process holds now, not what the group file says. device_checks relies on that
// difference to spot a user who was added to the group after logging in.
bool process_has_group(gid_t gid) {
  // Tested apart because POSIX leaves it open whether getgroups includes the effective group.
  if (getegid() == gid) return true;
  // A size of 0 makes getgroups return the count only. std::max turns its -1 on failure into an
  // empty vector rather than a huge size.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.end();
}

// Uses the real user, the one access() judges by in device_checks, and falls back to the number
// when there is no passwd entry.
std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

// The port's device file: there, its group, and whether this user may use it.
void device_checks(const parport_listing &port, const std::set<std::string> &modules,
                   std::vector<port_check> *checks) {
  std::string file = port.file;
  const bool raw = file.empty() || file == "/dev/port";
  // A kernel port reached by raw I/O is checked under the name its ppdev node would have, so the
  // report can say that the node is missing and how to get it.
  if (raw && parport_is_kernel_port(port.name)) file = "/dev/" + port.name;
  if (raw && !parport_is_kernel_port(port.name)) return;  // raw I/O: its own check
  const std::string name = "device " + file;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // A missing node has two causes with different remedies: ppdev is not loaded, or it is loaded
    // and nothing created the file.
    if (!module_loaded(modules, "ppdev"))
      checks->push_back(
          {name, check_status::fail, "missing: ppdev makes it", "sudo modprobe ppdev"});
    else if (parport_is_kernel_port(port.name) && file == "/dev/" + port.name)
      checks->push_back({name, check_status::fail,
                         "missing, with ppdev loaded: nothing made it (no udev, as in a container)",
                         "sudo mknod -m 660 " + file + " c 99 " + port.name.substr(7) +
                             ", or pass the host's node in"});
    else
      checks->push_back({name, check_status::fail, "missing, with ppdev loaded", ""});
    return;
  }
  std::vector<std::string> members;
  const std::string group = group_name(st.st_gid, &members);
  // Asks the kernel for the real outcome first, so root or an access list counts as open whatever
  // the group. The branches below only explain a refusal.
  if (access(file.c_str(), R_OK | W_OK) == 0) {
    checks->push_back({name, check_status::ok, "group " + group + ", open to you", ""});
  } else if (process_has_group(st.st_gid)) {
    checks->push_back({name, check_status::fail,
                       "group " + group + " may not read and write it (mode " +
                           [&] {
                             // Prints the permission bits in octal, as chmod takes them: a mode of
                             // 0640 shows as 640.
                             std::ostringstream m;
                             m << std::oct << (st.st_mode & 0777);
                             return m.str();
                           }() +
                           ")",
                       "sudo chmod 660 " + file});
  } else {
    const std::string user = user_name();
    // The process lacks the group here. If the group's member list names the user all the same,
    // the membership is newer than the session and only a new login is needed.
    if (std::find(members.begin(), members.end(), user) != members.end())
      checks->push_back({name, check_status::fail,
                         "you (" + user + ") were added to group " + group +
                             ", but this session does not have it yet",
                         "log in again"});
    else
      checks->push_back({name, check_status::fail,
                         "group " + group + ", and you (" + user + ") are not in it",
                         "sudo usermod -aG " + group + " " + user + ", then log in again"});
  }
}

// Drivers and programs that hold the port.
void holder_checks(const parport_listing &port, const std::set<std::string> &modules,
                   std::vector<port_check> *checks) {
  // Reported as a failure whenever lp is loaded, whether or not it holds this port at the moment.
  if (module_loaded(modules, "lp"))
    checks->push_back({"lp", check_status::fail, "the printer driver lp is loaded and takes ports",
                       "sudo modprobe -r lp (to keep it out: echo blacklist lp | sudo tee "
                       "/etc/modprobe.d/no-lp.conf)"});
  else
    checks->push_back({"lp", check_status::ok, "the printer driver lp is not loaded", ""});
  if (!parport_is_kernel_port(port.name)) return;
  const std::string active =
      first_line("/proc/sys/dev/parport/" + port.name + "/devices/active", false);
  // An empty answer means the file could not be read or had nothing in it; like "none" it adds no
  // line to the report.
  if (!active.empty() && active != "none")
    checks->push_back({"holder " + port.name, check_status::fail,
                       "claimed now by " + printable(active),
                       "end the program or unload the driver that holds it"});
}

// Only where raw I/O could work: a port that needs it and cannot have it
// says so when it is opened.
void raw_io_check(std::vector<port_check> *checks) {
  if (raw_io_could_open())
    checks->push_back({"raw I/O", check_status::ok, "/dev/port is open to you", ""});
}

// An adapter is only a note when real_port is true, which the caller also passes for a cable
// entry. Otherwise it fails, as it may be what the user took for the parallel port.
void usb_checks(bool real_port, std::vector<port_check> *checks) {
  for (const std::string &node : usb_printer_nodes())
    checks->push_back({"usb " + node, real_port ? check_status::note : check_status::fail,
                       std::string("a USB printer adapter: ") + USB_PRINTER_CANNOT,
                       USB_PRINTER_INSTEAD});
}

const char *ordinal(int n) {
  static const char *const words[] = {"first", "second", "third", "fourth"};
  // A number outside 1 to 4 gives "" instead of reading past the table.
  return n >= 1 && n <= 4 ? words[n - 1] : "";
}

// Why a set value names no port this machine has, or "": the opening that
// follows gives the full reason with its advice.
std::string value_problem(const std::vector<port_kind> &kinds, const std::string &value) {
  const port_kind *kind = port_kind_of(kinds, value);
  if (!kind) return "it is none of " + port_settings_text(kinds);
  // The prefix is optional in a value: with the prefix "parport:", both "parport:parport0" and
  // "parport0" give "parport0".
  const std::string name =
      value.rfind(kind->prefix, 0) == 0 ? value.substr(kind->prefix.size()) : value;
  if (name.empty()) return "gives an empty " + kind->value_name;
  // Only names of real ports can be compared with the system's list, so the name of a cable is
  // accepted as it stands.
  if (!kind->real_port) return "";
  // Must come before the list lookup, which would give such a node the vaguer answer that no port
  // has that name.
  if (is_usb_printer_node(name)) return "names a USB printer adapter";
  if (!parport_target(name, 0)) return "names no parallel port the system lists";
  return "";
}

void variable_checks(int lpt, const std::vector<port_kind> &kinds,
                     std::vector<port_check> *checks) {
  bool any = false;
  for (int n = 1; n <= 4; ++n) {
    const port_origin from = port_table_origin(n);
    // An entry without a setting gets no line of its own; if none of the four is set, one line
    // after the loop states the default.
    if (!from.set()) continue;
    any = true;
    const std::string entry = "LPT" + std::to_string(n);
    if (from.off()) {
      // An entry that is switched off or has a bad value fails only if it is the one being
      // checked. With lpt 1, a bad value for LPT2 is just a note.
      checks->push_back({from.source, n == lpt ? check_status::fail : check_status::note,
                         "empty: " + entry + " is switched off",
                         "unset " + from.source + " to use the system's " + ordinal(n) + " port"});
    } else if (const std::string problem = value_problem(kinds, from.value); !problem.empty()) {
      checks->push_back({from.source, n == lpt ? check_status::fail : check_status::note,
                         printable(from.value) + " is " + entry + ", but " + problem, ""});
    } else {
      checks->push_back(
          {from.source, check_status::ok, printable(from.value) + " is " + entry, ""});
    }
  }
  if (!any)
    checks->push_back(
        {"CARTLINK_LPTn", check_status::ok,
         "none set: LPT" + std::to_string(lpt) + " is the system's " + ordinal(lpt) + " port", ""});
}

}  // namespace

const char *check_status_name(check_status status) {
  switch (status) {
    case check_status::ok:
      return "ok";
    case check_status::fail:
      return "fail";
    case check_status::note:
      return "note";
    case check_status::skip:
      return "skip";
  }
  return "note";
}

// Expects lpt from 1 to 4. It settles first whether the entry needs a kernel port, as that decides
// which checks apply.
std::vector<port_check> port_system_checks(int lpt) {
  std::vector<port_check> checks;
  const port_origin from = port_table_origin(lpt);
  const std::vector<port_kind> kinds = standard_port_kinds();
  // Stays nullptr for an entry that is not set and for a value of no known kind. Both are then
  // treated as real ports.
  const port_kind *kind = from.set() ? port_kind_of(kinds, from.value) : nullptr;
  const bool cable = kind && !kind->real_port;
  std::set<std::string> modules;
  const bool readable = loaded_modules(&modules);

  if (cable) {
    checks.push_back({"real port", check_status::skip,
                      "LPT" + std::to_string(lpt) + " is " + kind->title + " " +
                          printable(from.value) + "; no kernel port is needed",
                      ""});
  } else {
    checks.push_back(modules_check(modules, readable));
    ports_checks(modules, &checks);
    // Stays empty for an entry that is not set, which makes the lookup below go by position
    // instead of by name.
    std::string wanted;
    if (from.set() && !from.off())
      wanted = kind && from.value.rfind(kind->prefix, 0) == 0
                   ? from.value.substr(kind->prefix.size())
                   : from.value;
    // A value that names no port ("parport:") has no device to look at.
    const bool named = !from.set() || !wanted.empty();
    // A USB printer node is left out because it is not in the parallel port list; usb_checks
    // reports on adapters.
    if (named && !from.off() && !is_usb_printer_node(wanted)) {
      // Entries count from 1 and the list from 0, so LPT2 without a setting takes index 1, the
      // second port. The index plays no part when a name is given.
      if (auto port = parport_target(wanted, wanted.empty() ? lpt - 1 : 0)) {
        device_checks(*port, modules, &checks);
        holder_checks(*port, modules, &checks);
      }
    }
    raw_io_check(&checks);
  }
  bool real_port = false;
  // Goes by the names that ports_checks gave its results. A port that failed for want of SPP mode
  // counts as well, since the test looks at the name and not the status.
  for (const port_check &c : checks)
    if (c.name.rfind("port parport", 0) == 0) real_port = true;
  // The cable route runs no ports_checks, so real_port is false there, and cable has to be added
  // to keep adapters at a note.
  usb_checks(real_port || cable, &checks);
  variable_checks(lpt, kinds, &checks);
  return checks;
}
