// SPDX-License-Identifier: GPL-2.0-or-later
// Linked into a tool to give it cartsim's emulated cartridge in its own
// process (in_process_cartridge.h) instead of at the far end of the virtual
// cable.
//
// The options come from CARTSIM_IN_PROCESS, one cartsim run option or value
// per line (for example "--state\nDIR\n--faults\nchecksum=3"). The cartridge
// goes into the port table the first time the tool looks up its LPT entry,
// as a cable would be connected then; the disconnect comes at a hang-up or
// when the tool ends, and the state is written back. Without the variable
// the tool runs as built. A value cartsim refuses ends the program with
// status 99.
//
// CARTSIM_IN_PROCESS_AT="ACTION COUNT PREFIX" acts once the command log has
// shown the COUNT-th line that begins with PREFIX: ACTION is a signal
// number, raised in the tool at that command, or "hangup", the cable pulled
// there ("15 2 read 80040000+256": SIGTERM in the second read of the ROM).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "in_process_cartridge.h"
#include "port_io.h"

namespace {

in_process_cartridge *cartridge = nullptr;
bool connected = false;

// Reads the options and starts the session (state loaded, log opened) before
// main runs, as cartsim has done before it starts the tool.
struct start_from_env {
  start_from_env() {
    const char *text = std::getenv("CARTSIM_IN_PROCESS");
    if (!text) return;
    std::string error;
    cartridge = in_process_cartridge::start(text, error);
    if (!cartridge) {
      std::fprintf(stderr, "cartsim in process: %s\n", error.c_str());
      std::exit(99);
    }
    if (const char *at = std::getenv("CARTSIM_IN_PROCESS_AT")) {
      char action[16] = "";
      int count = 0, used = 0;
      if (std::sscanf(at, "%15s %d %n", action, &count, &used) < 2 || used == 0) {
        std::fprintf(stderr, "cartsim in process: CARTSIM_IN_PROCESS_AT=%s\n", at);
        std::exit(99);
      }
      const std::string what = action;
      cartridge->act_at_line(at + used, count, what == "hangup" ? 0 : std::atoi(action));
    }
  }
} start;

}  // namespace

// The tool's first look at its port entry connects the cartridge. The
// linker sends the link's calls of uint16_t port_table_word(int) here (--wrap
// on its mangled name).
extern "C" {
uint16_t __real__Z15port_table_wordi(int n);
uint16_t __wrap__Z15port_table_wordi(int n) {
  if (cartridge && !connected && n == cartridge->lpt()) {
    connected = true;
    port_table_install(n, cartridge->connect(), port_conventional_base(n));
  }
  return __real__Z15port_table_wordi(n);
}
}
