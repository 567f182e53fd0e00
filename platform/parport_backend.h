// SPDX-License-Identifier: GPL-2.0-or-later
// A claimed real parallel port as a port backend. It converts between the
// PC register values the nibble link uses and libieee1284's line values
// (parport_lines.h), and releases and closes the port when destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "port_backend.h"

struct parport;

class parport_backend final : public port_backend {
public:
  // Takes over a port that is open and claimed; lpt is the table entry it
  // serves.
  parport_backend(parport *port, int lpt);
  ~parport_backend() override;
  parport_backend(const parport_backend &) = delete;
  parport_backend &operator=(const parport_backend &) = delete;

  void write_register(unsigned offset, uint8_t value) override;
  uint8_t read_status() override;
  bool unplugged() const override { return failed_; }
  // Its device file, or its name and raw I/O address; "ppdev" or "raw_io".
  std::string device() const override;
  const char *kind() const override;

  // The PC control value last written. libieee1284 cannot read the control
  // register back reliably, and two of its bits (interrupt enable,
  // direction) are not control lines at all, so the backend remembers it.
  uint8_t control_shadow() const { return control_; }

  // The table entry (1..4) that holds this port open in this program, or 0.
  // A second claim of a port this program already holds would wait for
  // ever, so the port is refused instead.
  static int entry_holding(const parport *port);

private:
  parport *port_;
  std::string name_;  // the port's name, kept: closing may free the port
  std::string file_;  // its device file ("" or /dev/port: raw I/O)
  unsigned long base_ = 0;
  uint8_t control_ = 0;  // data lines are driven forward from opening on
  bool failed_ = false;  // a status read failed: the port is gone
};
