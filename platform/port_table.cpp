// The port table: four entries standing in for the BIOS LPT words, each with
// the backend that reaches the port, and the I/O routing of port_io.h.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cable_port.h"
#include "parport_port.h"
#include "port_io.h"

namespace {

struct port_entry {
  bool resolved = false;  // the entry has been looked up (opened or found absent)
  uint16_t base = 0;
  std::unique_ptr<port_backend> backend;
  std::string problem;
};

std::array<port_entry, 4> table;

port_entry *entry_at(uint16_t address) {
  for (auto &e : table)
    if (e.backend && e.base != 0 && address >= e.base && address - e.base < 3) return &e;
  return nullptr;
}

// The environment value as it may appear inside a one-line message: control
// characters (a newline would break the line) show as '?'.
std::string printable(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string lpt_name(int n) { return "LPT" + std::to_string(n); }

std::string hex_base(uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(base));
  return text;
}

// The entry whose three registers overlap those of a port at base, if any.
int entry_overlapping(uint16_t base) {
  for (int i = 0; i < 4; ++i) {
    const port_entry &e = table[i];
    if (!e.backend) continue;
    if ((base >= e.base && base - e.base < 3) || (e.base >= base && e.base - base < 3)) return i + 1;
  }
  return 0;
}

std::string taken_problem(int n, uint16_t base, int other) {
  return lpt_name(n) + ": port base " + hex_base(base) + " is already taken by " + lpt_name(other);
}

// Opens the port that CARTLINK_LPTn names, or the n-th system port when the
// variable is not set. Returns nullptr with *problem set (or left empty when
// nothing was asked for).
std::unique_ptr<port_backend> open_port(int n, uint16_t *base, std::string *problem) {
  const std::string variable = "CARTLINK_LPT" + std::to_string(n);
  const char *value = std::getenv(variable.c_str());
  if (!value) return parport_open_nth(n, n - 1, base, problem);

  const std::string text = value;
  if (text.empty()) return nullptr;
  if (text == "unix:") {
    *problem = lpt_name(n) + ": " + variable + "=unix: gives an empty socket path";
    return nullptr;
  }
  if (text.rfind("unix:", 0) == 0 && text.size() > 5) {
    const std::string path = text.substr(5);
    // A cable's base is known before connecting: a clash costs the peer no
    // connection.
    *base = port_conventional_base(n);
    if (int other = entry_overlapping(*base)) {
      *problem = taken_problem(n, *base, other);
      return nullptr;
    }
    std::string error;
    auto backend = cable_port_connect(path, &error);
    if (!backend)
      *problem = lpt_name(n) + ": cannot connect to unix:" + printable(path) + ": " + error;
    return backend;
  }
  if (text.rfind("parport:", 0) == 0 && text.size() > 8) {
    const std::string name = text.substr(8);
    auto backend = parport_open_named(n, name, base, problem);
    if (!backend && problem->empty())
      *problem = lpt_name(n) + ": cannot open parport:" + printable(name);
    return backend;
  }
  *problem = lpt_name(n) + ": " + variable + "=" + printable(text) +
             " is neither unix:PATH nor parport:NAME";
  return nullptr;
}

void resolve(int n) {
  port_entry &e = table[n - 1];
  if (e.resolved) return;
  e.resolved = true;

  uint16_t base = 0;
  std::string problem;
  auto backend = open_port(n, &base, &problem);
  if (!backend) {
    e.problem = problem;
    return;
  }
  // A port with no I/O address of its own takes the one LPTn usually has.
  if (base == 0) base = port_conventional_base(n);
  if (base > 0xFFFD) {
    e.problem = lpt_name(n) + ": port base " + hex_base(base) + " leaves no room for its registers";
    return;
  }
  // Two entries never share registers: the port opened first keeps them.
  if (int other = entry_overlapping(base)) {
    e.problem = taken_problem(n, base, other);
    return;
  }
  e.base = base;
  e.backend = std::move(backend);
}

}  // namespace

uint16_t port_conventional_base(int n) {
  static constexpr uint16_t bases[4] = {0x378, 0x278, 0x3BC, 0x2BC};
  return n >= 1 && n <= 4 ? bases[n - 1] : 0;
}

uint16_t port_table_word(int n) {
  if (n < 1 || n > 4) return 0;
  resolve(n);
  return table[n - 1].backend ? table[n - 1].base : 0;
}

const char *port_table_problem(int n) {
  if (n < 1 || n > 4) return nullptr;
  const port_entry &e = table[n - 1];
  return e.problem.empty() ? nullptr : e.problem.c_str();
}

uint8_t port_inb(uint16_t address) {
  port_entry *e = entry_at(address);
  if (!e || address - e->base != PORT_STATUS) return 0xFF;
  return e->backend->read_status();
}

void port_outb(uint16_t address, uint8_t value) {
  port_entry *e = entry_at(address);
  if (!e) return;
  unsigned offset = address - e->base;
  if (offset == PORT_DATA || offset == PORT_CONTROL) e->backend->write_register(offset, value);
}

bool port_unplugged(uint16_t base) {
  port_entry *e = entry_at(base);
  return !e || e->backend->unplugged();
}

void port_table_install(int n, std::unique_ptr<port_backend> backend, uint16_t base) {
  if (n < 1 || n > 4) return;
  port_entry &e = table[n - 1];
  if (e.backend) e.backend->flush();
  e = port_entry{};
  e.resolved = true;
  e.base = base;
  e.backend = std::move(backend);
}

void port_table_reset() {
  for (auto &e : table) {
    if (e.backend) e.backend->flush();
    e = port_entry{};
  }
}
