// The port table: four entries standing in for the BIOS LPT words, each with
// the backend that reaches the port, and the I/O routing of port_io.h.
#include <array>
#include <string>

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

void resolve(int n) {
  port_entry &e = table[n - 1];
  if (e.resolved) return;
  e.resolved = true;
  // Environment lookup and opening come with the port backends.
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
