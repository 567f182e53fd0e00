// SPDX-License-Identifier: GPL-2.0-or-later
// Real parallel ports, reached through libieee1284 (ppdev where it can).
#include "parport_port.h"

#include <grp.h>
#include <ieee1284.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "claim_deadline.h"
#include "parport_backend.h"
#include "parport_order.h"
#include "parport_reason.h"
#include "port_io.h"
#include "system_files.h"

namespace {

// The system's port list, freed on every way out. Open ports keep their own
// reference, so freeing the list does not close them. A port reached only by
// raw I/O is left out where raw I/O cannot open (no /dev/port for us): the
// library lists the legacy addresses on any machine.
class port_list {
public:
  port_list() {
    code_ = ieee1284_find_ports(&list_, 0);
    if (code_ != E1284_OK) return;
    for (int i = 0; i < list_.portc; i++)
      if (parport_reachable(list_.portv[i]->name, list_.portv[i]->filename))
        ports_.push_back(list_.portv[i]);
  }
  ~port_list() {
    if (code_ == E1284_OK) ieee1284_free_ports(&list_);
  }
  port_list(const port_list &) = delete;
  port_list &operator=(const port_list &) = delete;

  int code() const { return code_; }
  int size() const { return static_cast<int>(ports_.size()); }
  parport *at(int i) const { return ports_[static_cast<size_t>(i)]; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (int i = 0; i < size(); i++) names.push_back(name_of(at(i)));
    return names;
  }
  // The ports in LPT order.
  std::vector<int> lpt_order() const {
    std::vector<listed_port> ports;
    for (int i = 0; i < size(); i++) ports.push_back({name_of(at(i)), at(i)->base_addr});
    return parport_lpt_order(ports);
  }
  static std::string name_of(const parport *port) { return port->name ? port->name : "?"; }

private:
  parport_list list_{};
  int code_;
  std::vector<parport *> ports_;
};

// Kernel lockdown shows as "none [integrity] confidentiality", the active
// level in brackets.
bool kernel_lockdown_active() {
  std::ifstream file("/sys/kernel/security/lockdown");
  std::string text;
  if (!std::getline(file, text)) return false;
  auto open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  return text.substr(open + 1, close - open - 1) != "none";
}

// The device that has a kernel port claimed now ("none" when none does), as
// the parport driver shows it.
std::string active_device(const std::string &name) {
  std::ifstream file("/proc/sys/dev/parport/" + name + "/devices/active");
  std::string text;
  std::getline(file, text);
  return text;
}

parport_drivers loaded_drivers() {
  return {kernel_module_loaded("parport_pc"), kernel_module_loaded("ppdev"),
          kernel_module_loaded("lp")};
}

uint16_t base_for(int lpt, unsigned long own_base) {
  // Only the port's own base can say which I/O addresses it answers at; a
  // port without one (or beyond the 16-bit I/O space) gets LPTn's usual one.
  if (own_base != 0 && own_base <= 0xFFFD) return static_cast<uint16_t>(own_base);
  return port_conventional_base(lpt);
}

class port_opener {
public:
  port_opener(int lpt, parport *port)
      : lpt_(lpt),
        port_(port),
        name_(port->name ? port->name : "?"),
        file_(port->filename ? port->filename : "") {}

  std::unique_ptr<port_backend> open(uint16_t *base, std::string *reason) {
    if (int other = parport_backend::entry_holding(port_)) {
      *reason = parport_held_reason(lpt_, name_, file_, port_->base_addr, other);
      return nullptr;
    }
    // Exclusive access keeps other drivers off the port for the whole run;
    // only ppdev grants it, so other methods are opened shared.
    bool exclusive = true;
    int caps = 0;
    errno = 0;
    int code = ieee1284_open(port_, F1284_EXCL, &caps);
    if (code == E1284_NOTAVAIL) {
      exclusive = false;
      caps = 0;
      errno = 0;
      code = ieee1284_open(port_, 0, &caps);
    }
    if (code != E1284_OK) return fail(parport_stage::open, code, errno, false, reason);

    bool exclusive_refused = false;
    if (!(caps & CAP1284_RAW) && exclusive && has_own_device_file()) {
      // libieee1284 probes a ppdev port's modes inside a claim of its own;
      // when another driver (lp) is registered, ppdev refuses that claim for
      // an exclusive device and the library reports no register access
      // instead of failing. A shared open asks again.
      ieee1284_close(port_);
      exclusive = false;
      exclusive_refused = true;
      caps = 0;
      errno = 0;
      code = ieee1284_open(port_, 0, &caps);
      if (code != E1284_OK) return fail(parport_stage::open, code, errno, true, reason);
      if (!(caps & CAP1284_RAW)) {
        // Still no answer: either the port has no PC registers, or no claim
        // is granted at all. A claim tells the two apart.
        errno = 0;
        code = ieee1284_claim(port_);
        int err = errno;
        if (code != E1284_OK) {
          ieee1284_close(port_);
          return fail(parport_stage::claim, code, err, true, reason);
        }
        ieee1284_release(port_);
      }
    }
    if (!(caps & CAP1284_RAW)) {
      ieee1284_close(port_);
      // Through ppdev the registers are there whenever the port has SPP.
      *reason = parport_open_reason(lpt_, name_, file_, port_->base_addr,
                                    has_own_device_file() && kernel_module_loaded("ppdev")
                                        ? parport_fault::no_spp
                                        : parport_fault::no_pin_access,
                                    E1284_OK, 0);
      return nullptr;
    }

    errno = 0;
    code = ieee1284_claim(port_);
    if (code != E1284_OK && exclusive) {
      // ppdev refuses an exclusive claim while another driver (lp) is
      // registered on the port; sharing still keeps it ours while claimed.
      exclusive_refused = true;
      ieee1284_close(port_);
      errno = 0;
      code = ieee1284_open(port_, 0, &caps);
      if (code != E1284_OK) return fail(parport_stage::open, code, errno, true, reason);
      errno = 0;
      code = ieee1284_claim(port_);
    }
    if (code != E1284_OK) {
      int err = errno;
      ieee1284_close(port_);
      return fail(parport_stage::claim, code, err, exclusive_refused, reason);
    }

    // Drive the data lines; a port that cannot switch its drivers drives
    // them anyway, so the result does not matter.
    ieee1284_data_dir(port_, 0);
    *base = base_for(lpt_, port_->base_addr);
    return std::make_unique<parport_backend>(port_, lpt_);
  }

private:
  std::unique_ptr<port_backend> fail(parport_stage stage, int code, int err, bool exclusive_refused,
                                     std::string *reason) {
    // libieee1284 may try several access methods and leave errno from the
    // last; when it says nothing useful, ask the device file itself.
    if (!parport_errno_tells(err) && !file_.empty() && access(file_.c_str(), R_OK | W_OK) != 0) {
      err = errno;
      stage = parport_stage::open;  // the file's own answer, as opening it would give
    }
    // A port listed without a device file: libieee1284 found no ppdev node
    // it could open. Whether /dev/<name> exists tells a node this user may
    // not open from ppdev not being loaded.
    std::string node = file_;
    if (file_.empty() && !parport_errno_tells(err) && parport_is_kernel_port(name_)) {
      const std::string guess = "/dev/" + name_;
      struct stat st {};
      if (::stat(guess.c_str(), &st) == 0) {
        if (access(guess.c_str(), R_OK | W_OK) != 0) {
          err = errno;
          node = guess;
          stage = parport_stage::open;
        }
      } else {
        // No node and no raw I/O: raw I/O is what was refused.
        err = EPERM;
        stage = parport_stage::open;
      }
    }
    const bool own_node = !node.empty() && node != "/dev/port";
    parport_fault fault =
        parport_classify(stage, code, err, own_node, kernel_lockdown_active(), exclusive_refused);
    // The advice fits the drivers loaded: a missing node with ppdev loaded
    // is nobody's to load, and a port busy with lp not loaded is not lp's.
    const parport_drivers drivers = loaded_drivers();
    const bool node_missing = own_node ? access(node.c_str(), F_OK) != 0 : file_.empty();
    if (drivers.ppdev && parport_is_kernel_port(name_) && node_missing &&
        (fault == parport_fault::no_device || fault == parport_fault::raw_not_permitted))
      fault = parport_fault::no_node;
    // Busy because another program's ppdev holds the port exclusively, not a
    // driver: say so rather than suggest unloading lp.
    if (fault == parport_fault::busy && parport_is_kernel_port(name_) &&
        active_device(name_).rfind("ppdev", 0) == 0) {
      *reason = parport_in_use_reason(lpt_, name_, file_, port_->base_addr);
      return nullptr;
    }
    if (fault == parport_fault::busy && !drivers.lp) fault = parport_fault::held;
    *reason = parport_open_reason(lpt_, name_, own_node ? node : file_, port_->base_addr, fault,
                                  code, err, owning_group(own_node ? node : ""));
    return nullptr;
  }

  // The name of the group that owns path, or "" when unknown.
  static std::string owning_group(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return "";
    const group *g = getgrgid(st.st_gid);
    return g && g->gr_name ? g->gr_name : "";
  }

  // /dev/port is how raw I/O reaches any port, not a node of this port: its
  // permissions are not the user's to change.
  bool has_own_device_file() const { return !file_.empty() && file_ != "/dev/port"; }

  int lpt_;
  parport *port_;
  std::string name_;
  std::string file_;
};

// Whether the user's name for a port means this one: its kernel name, its
// device file, a link to that file, or /dev/<kernel name> for a port whose
// device file is missing (ppdev not loaded), so that opening it can say so.
bool names_port(const std::string &wanted, const parport *port) {
  if (port->name && wanted == port->name) return true;
  if (port->filename && wanted == port->filename) return true;
  if (wanted.empty() || wanted[0] != '/') return false;
  if (port->name && parport_is_kernel_port(port->name) &&
      wanted == std::string("/dev/") + port->name)
    return true;
  if (!port->filename) return false;
  std::error_code error;
  auto a = std::filesystem::canonical(wanted, error);
  if (error) return false;
  auto b = std::filesystem::canonical(port->filename, error);
  return !error && a == b;
}

// The port being opened, for a message about it once the open is over.
struct port_seen {
  bool known = false;
  std::string name, file;
  unsigned long base = 0;
  void note(const parport *port) {
    known = true;
    name = port->name ? port->name : "?";
    file = port->filename ? port->filename : "";
    base = port->base_addr;
  }
};

std::unique_ptr<port_backend> open_named_now(int lpt, const std::string &name, uint16_t *base,
                                             std::string *reason, port_seen *seen) {
  port_list ports;
  if (ports.code() != E1284_OK) {
    *reason = parport_list_reason(lpt, ports.code());
    return nullptr;
  }
  for (int i = 0; i < ports.size(); i++) {
    parport *port = ports.at(i);
    if (names_port(name, port)) {
      seen->note(port);
      return port_opener(lpt, port).open(base, reason);
    }
  }
  *reason = parport_unknown_reason(lpt, name, ports.names(), loaded_drivers());
  return nullptr;
}

std::unique_ptr<port_backend> open_nth_now(int lpt, int index, uint16_t *base, std::string *reason,
                                           port_seen *seen) {
  port_list ports;
  if (ports.code() != E1284_OK) {
    *reason = parport_list_reason(lpt, ports.code());
    return nullptr;
  }
  if (index < 0 || index >= ports.size()) {
    *reason = parport_absent_reason(lpt, ports.names(), loaded_drivers());
    return nullptr;
  }
  parport *port = ports.at(ports.lpt_order()[index]);
  seen->note(port);
  return port_opener(lpt, port).open(base, reason);
}

// Runs an open under the claim deadline: a port another program keeps
// claimed gives the in-use reason instead of a wait without end.
std::unique_ptr<port_backend> open_bounded(
    int lpt, std::string *reason,
    const std::function<std::unique_ptr<port_backend>(port_seen *)> &open) {
  std::unique_ptr<port_backend> backend;
  port_seen seen;
  bool ran_out = run_with_claim_deadline([&] { backend = open(&seen); }, PORT_CLAIM_WAIT);
  if (!backend && ran_out)
    *reason = seen.known ? parport_in_use_reason(lpt, seen.name, seen.file, seen.base)
                         : parport_in_use_reason(lpt, "", "", 0);
  return backend;
}

}  // namespace

std::unique_ptr<port_backend> parport_open_named(int lpt, const std::string &name, uint16_t *base,
                                                 std::string *reason) {
  return open_bounded(
      lpt, reason, [&](port_seen *seen) { return open_named_now(lpt, name, base, reason, seen); });
}

std::unique_ptr<port_backend> parport_open_nth(int lpt, int index, uint16_t *base,
                                               std::string *reason) {
  return open_bounded(
      lpt, reason, [&](port_seen *seen) { return open_nth_now(lpt, index, base, reason, seen); });
}

std::optional<parport_listing> parport_target(const std::string &wanted, int index) {
  port_list ports;
  const parport *found = nullptr;
  if (!wanted.empty()) {
    for (int i = 0; i < ports.size() && !found; i++)
      if (names_port(wanted, ports.at(i))) found = ports.at(i);
  } else if (index >= 0 && index < ports.size()) {
    found = ports.at(ports.lpt_order()[static_cast<size_t>(index)]);
  }
  if (!found) return std::nullopt;
  return parport_listing{port_list::name_of(found), found->filename ? found->filename : "",
                         found->base_addr};
}
