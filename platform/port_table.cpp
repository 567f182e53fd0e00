// SPDX-License-Identifier: GPL-2.0-or-later
// The port table: four entries standing in for the BIOS LPT words, each with
// the backend that reaches the port, and the I/O routing of port_io.h.
#include "port_table.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cable_port.h"
#include "claim_deadline.h"
#include "parport_order.h"
#include "parport_port.h"
#include "port_io.h"
#include "port_trace.h"
#include "printable_text.h"
#include "system_files.h"

namespace {

std::string lpt_name(int n) { return "LPT" + std::to_string(n); }

// The longest result is "0x" with four digits, seven bytes with its terminator, so the eight-byte
// buffer never cuts one short.
std::string hex_base(uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(base));
  return text;
}

std::string taken_problem(int n, uint16_t base, int other) {
  return lpt_name(n) + ": port base " + hex_base(base) + " is already taken by " + lpt_name(other);
}

// A port covers three registers from its base: 0x378 holds 0x378 to 0x37A. The first test is
// needed because the subtraction is done in int: a lower address would give a negative difference,
// which also passes "< 3".
bool holds(uint16_t base, uint16_t address) { return address >= base && address - base < 3; }

// The prefixed settings of the ports the table opens: "unix:PATH nor
// parport:NAME" (an ssh: port is none of them: cartlink alone takes it).
std::string neither_text(const std::vector<port_kind> &kinds) {
  std::vector<std::string> forms;
  for (const port_kind &kind : kinds)
    if (!kind.form.empty() && !kind.whole_jobs) forms.push_back(kind.form);
  std::string text;
  for (size_t i = 0; i < forms.size(); ++i)
    text += (i == 0 ? "" : i + 1 < forms.size() ? ", " : " nor ") + forms[i];
  return text;
}

// "; did you mean parport:parport0?" for a kernel port's bare name (spaces
// around it included), "" for anything else.
std::string kind_suggestion(const std::vector<port_kind> &kinds, const std::string &value) {
  const size_t from = value.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  // The check above found a character that is no blank, so the last such character exists too. For
  // " parport0 " the first is at 1 and the last at 8, which gives a length of 8.
  const std::string name = value.substr(from, value.find_last_not_of(" \t") - from + 1);
  if (!parport_is_kernel_port(name)) return "";
  for (const port_kind &kind : kinds)
    if (kind.real_port) return "; did you mean " + kind.prefix + name + "?";
  return "";
}

}  // namespace

std::vector<port_kind> standard_port_kinds() {
  // The first two rows are filled by position, so they depend on the order of port_kind's fields.
  // The cable's opener ignores its base argument because its row sets usual_base, and open_port()
  // has filled the base in before the call.
  return {
      {"unix:",
       [](int n, const std::string &path, uint16_t *, std::string *problem) {
         std::string error;
         auto backend = cable_port_connect(
             path, &error,
             lpt_name(n) + ": cannot open unix:" + printable(path) + ": " + PORT_IN_USE_REASON);
         if (!backend)
           *problem = lpt_name(n) + ": cannot connect to unix:" + printable(path) + ": " + error;
         return backend;
       },
       true, "socket path", "cable", "unix:PATH", false, "the virtual cable"},
      {"parport:",
       [](int n, const std::string &name, uint16_t *base, std::string *problem) {
         return parport_open_named(n, name, base, problem);
       },
       false, "port name", "ppdev", "parport:NAME", true, "a real port"},
      // Another machine's port: no register crosses the network; cartlink
      // sends the whole job there (docs/remote.md), and a tool that drives
      // the port itself cannot use it.
      {.prefix = "ssh:",
       .open =
           [](int n, const std::string &where, uint16_t *, std::string *problem) {
             *problem = lpt_name(n) + ": ssh:" + printable(where) +
                        " is another machine's port, which only cartlink reaches: cartlink -P "
                        "ssh:" +
                        printable(where) + " COMMAND";
             return std::unique_ptr<port_backend>();
           },
       .value_name = "host",
       .kind_name = "ssh",
       .form = "ssh:HOST",
       .title = "another machine's port",
       .whole_jobs = true},
  };
}

const port_kind *port_kind_of(const std::vector<port_kind> &kinds, const std::string &value) {
  for (const port_kind &kind : kinds) {
    // A value shorter than the prefix compares unequal, so no length check is needed. A bare
    // "unix:" matches here, although open_port() refuses it for its empty path.
    if (value.compare(0, kind.prefix.size(), kind.prefix) == 0) return &kind;
    if (kind.real_port && !value.empty() && value[0] == '/') return &kind;
  }
  return nullptr;
}

std::string port_settings_text(const std::vector<port_kind> &kinds) {
  std::vector<std::string> settings;
  // Two passes over the kinds put the real ports first, whatever their place in the table, and
  // keep the table's order within each group.
  for (bool real : {true, false})
    for (const port_kind &kind : kinds) {
      if (kind.real_port != real || kind.form.empty()) continue;
      settings.push_back(kind.form);
      if (real) settings.push_back("a device path");
    }
  std::string text;
  for (size_t i = 0; i < settings.size(); ++i) {
    if (i > 0) text += i + 1 < settings.size() ? ", " : " or ";
    text += settings[i];
  }
  return text;
}

system_port_opener standard_system_ports() {
  return [](int n, uint16_t *base, std::string *problem) {
    // Entries count from 1 and the system's list from 0, so LPT1 asks for index 0.
    return parport_open_nth(n, n - 1, base, problem);
  };
}

port_table::port_table(std::vector<port_kind> kinds, system_port_opener system)
    : kinds_(std::move(kinds)), system_(std::move(system)) {}

int port_table::entry_overlapping(uint16_t base) const {
  for (int i = 0; i < 4; ++i) {
    const entry &e = entries_[i];
    if (!e.backend) continue;
    // Two ranges of equal length overlap exactly when one's base lies in the other, hence both
    // directions. With an entry at 0x378, a new base of 0x37A is caught by the first test and
    // 0x376 by the second.
    if (holds(e.base, base) || holds(base, e.base)) return i + 1;
  }
  return 0;
}

port_origin port_table::origin(int n) const {
  if (n < 1 || n > 4) return {"system", ""};
  // A chosen value wins over the environment, even when it is empty: both an empty choice and an
  // empty variable count as set and switch the entry off instead of falling back to the system's
  // port.
  if (chosen_[n - 1]) return {"--device", *chosen_[n - 1]};
  const std::string variable = "CARTLINK_LPT" + std::to_string(n);
  if (const char *value = std::getenv(variable.c_str())) return {variable, value};
  return {"system", ""};
}

void port_table::choose(int n, const std::string &value) {
  // This only stores the value. An entry that is already resolved keeps its port, and reset()
  // leaves the choice in place, so it applies again at the next lookup.
  if (n >= 1 && n <= 4) chosen_[n - 1] = value;
}

// Opens the port that --device or CARTLINK_LPTn names, or the n-th system
// port when neither is set. Returns nullptr with *problem set (or left
// empty when nothing was asked for).
std::unique_ptr<port_backend> port_table::open_port(int n, uint16_t *base, std::string *problem,
                                                    std::string *device, std::string *kind) {
  const port_origin from = origin(n);
  if (!from.set()) {
    // A table built without a system opener leaves unset entries absent, with no problem to
    // report.
    if (!system_) return nullptr;
    auto backend = system_(n, base, problem);
    if (backend) *kind = "ppdev";
    return backend;
  }

  const std::string &variable = from.source;
  std::string text = from.value;
  // Switched off on purpose: the problem stays empty, so problem() returns nullptr for this entry.
  if (text.empty()) return nullptr;
  // A device path is a real port by its device file.
  if (text[0] == '/') {
    // This looks at a bare path; the same test further down catches the node when it is written
    // after a real port's prefix.
    if (is_usb_printer_node(text)) {
      *problem = lpt_name(n) + ": " + printable(text) +
                 " is a USB printer adapter: " + USB_PRINTER_CANNOT + "; " + USB_PRINTER_INSTEAD;
      return nullptr;
    }
    for (const port_kind &kind_entry : kinds_)
      if (kind_entry.real_port) {
        // Adding the prefix lets the loop below treat both spellings alike: "/dev/parport0"
        // becomes "parport:/dev/parport0". In a table with no real port kind the text stays as it
        // is and ends in the "is neither" message.
        text = kind_entry.prefix + text;
        break;
      }
  }
  for (const port_kind &kind_entry : kinds_) {
    if (text == kind_entry.prefix) {
      *problem =
          lpt_name(n) + ": " + variable + "=" + text + " gives an empty " + kind_entry.value_name;
      return nullptr;
    }
    if (text.size() <= kind_entry.prefix.size() ||
        text.compare(0, kind_entry.prefix.size(), kind_entry.prefix) != 0)
      continue;
    const std::string rest = text.substr(kind_entry.prefix.size());
    if (kind_entry.real_port && is_usb_printer_node(rest)) {
      *problem = lpt_name(n) + ": " + printable(rest) +
                 " is a USB printer adapter: " + USB_PRINTER_CANNOT + "; " + USB_PRINTER_INSTEAD;
      return nullptr;
    }
    if (kind_entry.usual_base) {
      *base = port_conventional_base(n);
      // Checked before the opener runs, so a clash costs no connection. If LPT1 already holds a
      // port at 0x278, a unix: setting for LPT2 is refused here. resolve() checks again for ports
      // whose base is known only after opening.
      if (int other = entry_overlapping(*base)) {
        *problem = taken_problem(n, *base, other);
        return nullptr;
      }
    }
    auto backend = kind_entry.open(n, rest, base, problem);
    if (!backend && problem->empty()) *problem = lpt_name(n) + ": cannot open " + printable(text);
    if (backend) {
      *device = kind_entry.real_port ? rest : text;
      *kind = kind_entry.kind_name;
    }
    return backend;
  }
  *problem = lpt_name(n) + ": " + variable + "=" + printable(from.value) + " is neither " +
             neither_text(kinds_) + kind_suggestion(kinds_, from.value);
  return nullptr;
}

void port_table::resolve(int n) {
  // The caller must have checked that n is 1 to 4, as word() does.
  entry &e = entries_[n - 1];
  if (e.resolved) return;
  // Set before the attempt, so that a failure is remembered as well: later lookups return the
  // stored result and do not try again until reset() or install() replaces the entry.
  e.resolved = true;

  uint16_t base = 0;
  std::string problem, device, kind;
  auto backend = open_port(n, &base, &problem, &device, &kind);
  if (!backend) {
    e.problem = problem;
    return;
  }
  // A port with no I/O address of its own takes the one LPTn usually has.
  if (base == 0) base = port_conventional_base(n);
  // Three registers must fit below 0x10000: base 0xFFFD ends at 0xFFFF, while 0xFFFE would run
  // past the 16-bit range.
  if (base > 0xFFFD) {
    e.problem = lpt_name(n) + ": port base " + hex_base(base) + " leaves no room for its registers";
    return;
  }
  // Two entries never share registers: the port opened first keeps them.
  if (int other = entry_overlapping(base)) {
    // The new port is already open here; returning destroys its backend, and the entry keeps only
    // the reason.
    e.problem = taken_problem(n, base, other);
    return;
  }
  e.base = base;
  // The backend knows best what it is; else what was asked for says it.
  e.device = backend->device().empty() ? device : backend->device();
  e.kind = *backend->kind() ? backend->kind() : kind;
  // Wrapping comes last because the trace wrapper passes on neither device() nor kind(): both must
  // be read from the backend itself, and before the move empties the pointer.
  e.backend = port_trace_wrap(std::move(backend));
}

std::string port_table::device(int n) const {
  return n >= 1 && n <= 4 && entries_[n - 1].backend ? entries_[n - 1].device : "";
}

std::string port_table::kind(int n) const {
  return n >= 1 && n <= 4 && entries_[n - 1].backend ? entries_[n - 1].kind : "";
}

uint16_t port_table::word(int n) {
  if (n < 1 || n > 4) return 0;
  resolve(n);
  entry &e = entries_[n - 1];
  if (!e.backend) return 0;
  // Register accesses normally follow a lookup, so entry_at() finds this entry at its first test,
  // without a search.
  selected_ = &e;
  return e.base;
}

const char *port_table::problem(int n) const {
  if (n < 1 || n > 4) return nullptr;
  const entry &e = entries_[n - 1];
  // An open entry asks its backend, so a port that failed after opening can still give a reason.
  // This never opens anything: before the first word() the answer is nullptr. The stored text
  // belongs to the entry and is gone once install() or reset() replaces it.
  if (e.backend) return e.backend->problem();
  return e.problem.empty() ? nullptr : e.problem.c_str();
}

port_table::entry *port_table::entry_at(uint16_t address) {
  // selected_ is either null or an entry with a backend: word() and the loop below check before
  // setting it, and install() and reset() clear it.
  if (selected_ && holds(selected_->base, address)) return selected_;
  for (auto &e : entries_)
    if (e.backend && e.base != 0 && holds(e.base, address)) return selected_ = &e;
  return nullptr;
}

uint8_t port_table::inb(uint16_t address) {
  entry *e = entry_at(address);
  // Only the status register is read from the backend; the data and control addresses of an open
  // port give 0xFF, just as an address without a port does.
  if (!e || address - e->base != PORT_STATUS) return 0xFF;
  return e->backend->read_status();
}

void port_table::outb(uint16_t address, uint8_t value) {
  entry *e = entry_at(address);
  if (!e) return;
  unsigned offset = address - e->base;
  // A write to the status register is dropped.
  if (offset == PORT_DATA || offset == PORT_CONTROL) e->backend->write_register(offset, value);
}

bool port_table::unplugged(uint16_t base) {
  entry *e = entry_at(base);
  // An address without a port counts as gone, so a caller that waits on the port does not wait for
  // one that is not there.
  return !e || e->backend->unplugged();
}

bool port_table::batch_offered(uint16_t base) {
  entry *e = entry_at(base);
  return e && e->backend->offers_batches();
}

bool port_table::batch_run(uint16_t base, const uint8_t *ops, size_t size) {
  entry *e = entry_at(base);
  return e && e->backend->run_batch(ops, size);
}

void port_table::batch_end(uint16_t base) {
  if (entry *e = entry_at(base)) e->backend->end_batch();
}

batch_replay *port_table::batch_replay_of(uint16_t base) {
  entry *e = entry_at(base);
  return e ? e->backend->replay() : nullptr;
}

int port_table::batch_frames(uint16_t base) {
  entry *e = entry_at(base);
  return e ? e->backend->frames_per_batch() : 1;
}

// The flag is cleared first, so the caller gets a defined value even when no port is at this base.
bool port_table::batch_left(uint16_t base, bool *cut_short) {
  *cut_short = false;
  entry *e = entry_at(base);
  return e && e->backend->batch_left(cut_short);
}

void port_table::batch_park(uint16_t base, bool parked) {
  if (entry *e = entry_at(base)) e->backend->park_batch(parked);
}

void port_table::install(int n, std::unique_ptr<port_backend> backend, uint16_t base) {
  if (n < 1 || n > 4) return;
  entry &e = entries_[n - 1];
  // Pending writes must go out while the old backend still exists; the next assignment destroys
  // it.
  if (e.backend) e.backend->flush();
  e = entry{};
  // Marks the entry as looked up, so that word() does not open the environment's port over the
  // installed one. A null backend therefore makes the entry absent.
  e.resolved = true;
  e.base = base;
  e.backend = std::move(backend);
  // The selection may point at the entry just replaced, perhaps with another base or no backend.
  selected_ = nullptr;
}

void port_table::reset() {
  selected_ = nullptr;
  for (auto &e : entries_) {
    if (e.backend) e.backend->flush();
    // A fresh entry is unresolved, so the next word() opens it anew.
    e = entry{};
  }
}

// The process-wide table behind port_io.h, closed (and its pending writes
// delivered) when the program exits.
namespace {
// Built out of line, so that the lookup each register access makes needs no
// stack for the construction's temporaries.
[[gnu::cold, gnu::noinline]] port_table standard_port_table() { return port_table(); }

port_table &process_table() {
  // Built at the first call of any function below; building it opens no port. The table cannot be
  // copied, so it is constructed directly in place from the returned value.
  static port_table table = standard_port_table();
  return table;
}
}  // namespace

uint16_t port_conventional_base(int n) {
  // The four ranges of three registers do not overlap, so ports on their usual bases never clash
  // with each other; a clash needs a port that brought a base of its own or was installed with
  // one.
  static constexpr uint16_t bases[4] = {0x378, 0x278, 0x3BC, 0x2BC};
  return n >= 1 && n <= 4 ? bases[n - 1] : 0;
}

// Only this lookup opens a port. The register and batch functions below work on entries that are
// already open, so a base has to be looked up here, or its backend installed, before they reach
// it.
uint16_t port_table_word(int n) { return process_table().word(n); }
const char *port_table_problem(int n) { return process_table().problem(n); }
std::string port_table_device(int n) { return process_table().device(n); }
std::string port_table_kind(int n) { return process_table().kind(n); }
void port_table_choose(int n, const std::string &value) { process_table().choose(n, value); }
port_origin port_table_origin(int n) { return process_table().origin(n); }
uint8_t port_inb(uint16_t address) { return process_table().inb(address); }
void port_outb(uint16_t address, uint8_t value) { process_table().outb(address, value); }
bool port_unplugged(uint16_t base) { return process_table().unplugged(base); }
bool port_batch_offered(uint16_t base) { return process_table().batch_offered(base); }
bool port_batch_run(uint16_t base, const uint8_t *ops, size_t size) {
  return process_table().batch_run(base, ops, size);
}
void port_batch_end(uint16_t base) { process_table().batch_end(base); }
batch_replay *port_batch_replay(uint16_t base) { return process_table().batch_replay_of(base); }
int port_batch_frames(uint16_t base) { return process_table().batch_frames(base); }
bool port_batch_left(uint16_t base, bool *cut_short) {
  return process_table().batch_left(base, cut_short);
}
void port_batch_park(uint16_t base, bool parked) { process_table().batch_park(base, parked); }
void port_table_install(int n, std::unique_ptr<port_backend> backend, uint16_t base) {
  process_table().install(n, std::move(backend), base);
}
void port_table_reset() { process_table().reset(); }
