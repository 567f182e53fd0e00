// SPDX-License-Identifier: GPL-2.0-or-later
// cartsim's emulated cartridge in the process of the program that talks to
// it, instead of at the far end of the virtual cable: the same cartridge,
// options, state directory and command log as `cartsim run`, without a
// socket round trip for every status read. Used by the tools relinked with
// it (cartsim_in_process.cpp) and by the emulated ppdev (ppdev/).
#pragma once

#include <memory>
#include <string>

#include "port_backend.h"

class in_process_cartridge {
public:
  // Reads cartsim run's options, one option or value per line (for
  // example "--state\nDIR\n--faults\nchecksum=3"), and starts the session:
  // the state is loaded and the log opened. Null with cartsim's reason
  // when it refuses them.
  static in_process_cartridge *start(const std::string &option_lines, std::string &error);

  // The LPT number the options name (--lpt, default 1).
  int lpt() const;

  // Plugs the cable in: the cartridge sees the connection now, and the
  // returned backend carries every register access to it. A cable that
  // the cartridge hangs up reads as unplugged from then on, as the
  // virtual cable does. At the program's exit the cable closes (the
  // cartridge sees the disconnect) and the state is written back; the
  // backend must live until then.
  std::unique_ptr<port_backend> connect();

  // Acts once the command log has shown the count-th line that begins with
  // prefix: raises signal (the tool stopped at exactly that command), or,
  // with signal 0, hangs up the cable once the answer under way has been
  // read, as a cable pulled there would.
  void act_at_line(const std::string &prefix, int count, int signal);

  struct parts;  // the options, the session and the cable (in the .cpp)

private:
  in_process_cartridge() = default;
  parts *parts_ = nullptr;
  friend struct std::default_delete<in_process_cartridge>;
};
