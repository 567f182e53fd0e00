// SPDX-License-Identifier: GPL-2.0-or-later
// Linked into a tool to give it cartsim's emulated cartridge in its own
// process instead of at the far end of the virtual cable: the same cartridge,
// options, state directory and command log as `cartsim run`, without a socket
// round trip for every status read.
//
// The options come from CARTSIM_IN_PROCESS, one cartsim run option or value
// per line (for example "--state\nDIR\n--faults\nchecksum=3"). The cartridge
// goes into the port table the first time the tool looks up its LPT entry,
// as a cable would be connected then. A cable that the cartridge hangs up
// reads as unplugged from then on, as the virtual cable does; the disconnect
// comes at the hang-up or when the tool ends, and the state is written back.
// Without the variable the tool runs as built. A value cartsim refuses ends
// the program with status 99.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cable_port.h"
#include "cartsim_options.h"
#include "cartsim_session.h"
#include "port_io.h"

namespace {

class in_process_cable : public port_backend {
public:
  explicit in_process_cable(emulated_cartridge &cartridge) : cartridge_(cartridge) {}

  void write_register(unsigned offset, uint8_t value) override {
    if (ended_) return;
    if (offset == PORT_DATA)
      cartridge_.on_data(value);
    else if (offset == PORT_CONTROL)
      cartridge_.on_control(value);
    end_on_hangup();
  }

  uint8_t read_status() override {
    if (ended_) return CABLE_UNPLUGGED_STATUS;
    uint8_t status = cartridge_.on_status_read();
    end_on_hangup();
    return status;
  }

  bool unplugged() const override { return ended_; }

  // The tool's end closes the cable.
  void end() {
    if (ended_) return;
    ended_ = true;
    cartridge_.on_disconnect();
  }

  // The cartridge's answer to the message that made it hang up still
  // arrives; nothing after it does.
  void end_on_hangup() {
    if (cartridge_.wants_hangup()) end();
  }

private:

  emulated_cartridge &cartridge_;
  bool ended_ = false;
};

struct in_process_cartsim {
  cartsim_options options;
  cartsim_session session;
  in_process_cable *cable = nullptr;  // owned by the port table
  bool connected = false;
};

in_process_cartsim *cartsim = nullptr;

[[noreturn]] void refuse(const std::string &why) {
  std::fprintf(stderr, "cartsim in process: %s\n", why.c_str());
  std::exit(99);
}

std::vector<std::string> option_lines(const char *text) {
  std::vector<std::string> lines;
  std::string all = text;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// At the tool's end: the cable closes (before the port table goes), then
// the state is written back and the log closed.
void close_cable() { cartsim->cable->end(); }
void finish_session() { cartsim->session.finish(); }

// Reads the options and starts the session (state loaded, log opened) before
// main runs, as cartsim has done before it starts the tool.
struct start_from_env {
  start_from_env() {
    const char *text = std::getenv("CARTSIM_IN_PROCESS");
    if (!text) return;
    std::vector<std::string> words = {"cartsim", "run"};
    for (auto &w : option_lines(text)) words.push_back(w);
    words.insert(words.end(), {"--", "tool"});
    std::vector<const char *> argv;
    for (const auto &w : words) argv.push_back(w.c_str());
    cartsim = new in_process_cartsim;  // lives as long as the program
    std::string error;
    if (!parse_cartsim_args(static_cast<int>(argv.size()), argv.data(), cartsim->options, error))
      refuse(error);
    if (!cartsim->session.start(cartsim->options, error)) refuse(error);
    std::atexit(finish_session);
  }
} start;

}  // namespace

// The tool's first look at its port entry connects the cartridge. The
// linker sends the link's calls of uint16_t port_table_word(int) here (--wrap
// on its mangled name).
extern "C" {
uint16_t __real__Z15port_table_wordi(int n);
uint16_t __wrap__Z15port_table_wordi(int n) {
  if (cartsim && !cartsim->connected && n == cartsim->options.lpt) {
    cartsim->connected = true;
    auto cable = std::make_unique<in_process_cable>(cartsim->session.cartridge());
    cartsim->cable = cable.get();
    cartsim->session.cartridge().on_connect();
    cable->end_on_hangup();  // hangup=0: the cable closes before any message
    port_table_install(n, std::move(cable), port_conventional_base(n));
    std::atexit(close_cable);
  }
  return __real__Z15port_table_wordi(n);
}
}
