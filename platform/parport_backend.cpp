// SPDX-License-Identifier: GPL-2.0-or-later
// The claimed real port as a backend: register values converted to and
// from libieee1284's line values, and the port released and closed at the
// end.
#include "parport_backend.h"

#include <ieee1284.h>

#include <map>
#include <string>

#include "parport_lines.h"
#include "parport_reason.h"

namespace {

// Ports this program holds, by kernel name, with the entry holding each.
// Never destroyed: the port table closes its ports while the program exits,
// after ordinary statics may be gone.
std::map<std::string, int> &held_ports() {
  static auto *held = new std::map<std::string, int>;
  return *held;
}

std::string key_of(const parport *port) { return port->name ? port->name : ""; }

}  // namespace

parport_backend::parport_backend(parport *port, int lpt)
    : port_(port),
      name_(key_of(port)),
      file_(port->filename ? port->filename : ""),
      base_(port->base_addr) {
  held_ports()[name_] = lpt;
}

static bool parport_backend_raw(const std::string &file) {
  return file.empty() || file == "/dev/port";
}

std::string parport_backend::device() const {
  return parport_backend_raw(file_) ? parport_describe(name_, "", base_) : file_;
}

const char *parport_backend::kind() const {
  return parport_backend_raw(file_) ? "raw_io" : "ppdev";
}

parport_backend::~parport_backend() {
  ieee1284_release(port_);
  ieee1284_close(port_);
  held_ports().erase(name_);
}

int parport_backend::entry_holding(const parport *port) {
  auto it = held_ports().find(key_of(port));
  return it == held_ports().end() ? 0 : it->second;
}

void parport_backend::write_register(unsigned offset, uint8_t value) {
  if (failed_) return;
  if (offset == PORT_DATA) {
    ieee1284_write_data(port_, value);
  } else if (offset == PORT_CONTROL) {
    // The direction bit is not a line: it switches the data drivers.
    if (pc_control_reverse(value) != pc_control_reverse(control_))
      ieee1284_data_dir(port_, pc_control_reverse(value) ? 1 : 0);
    ieee1284_write_control(port_, lines_from_pc_control(value));
    control_ = value;
  }
}

uint8_t parport_backend::read_status() {
  // A port that stopped answering reads like an unplugged cable: handshake
  // line low, so bounded waits run out and unbounded ones end.
  constexpr uint8_t dead_status = 0x80;
  if (failed_) return dead_status;
  int lines = ieee1284_read_status(port_);
  if (lines < 0) {
    failed_ = true;
    return dead_status;
  }
  return pc_status_from_lines(lines);
}
