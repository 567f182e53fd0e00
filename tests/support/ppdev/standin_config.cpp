// SPDX-License-Identifier: GPL-2.0-or-later
#include "standin_config.h"

#include <grp.h>
#include <linux/parport.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns environment variables into a configuration with one entry per port in a comma-separated
// list. Each port setting is looked up under the port's own name, then under the shared one, and
// is either taken as text or parsed and checked against a range, with a default when it is unset
// or empty. A number that does not parse or fit ends the process here with status 98, so the
// callers need no error path.
[[noreturn]] void bad(const std::string &variable, const char *value) {
  std::fprintf(stderr, "ppdev stand-in: cannot use %s=%s\n", variable.c_str(), value);
  std::fflush(stderr);
  _exit(98);
}

// PPDEV_STANDIN_<NAME>_<N> for port N, else PPDEV_STANDIN_<NAME>.
const char *setting(const char *name, int port, std::string *which) {
  // For IRQ and port 1, PPDEV_STANDIN_IRQ_1 is tried before PPDEV_STANDIN_IRQ. An own variable
  // that is set but empty still hides the shared one, and the caller then uses its default.
  std::string own = std::string("PPDEV_STANDIN_") + name + "_" + std::to_string(port);
  if (const char *value = std::getenv(own.c_str())) {
    *which = own;
    return value;
  }
  *which = std::string("PPDEV_STANDIN_") + name;
  return std::getenv(which->c_str());
}

long number(const std::string &variable, const char *value, long low, long high) {
  // strtol reports overflow through errno and leaves it alone on success, so an old error has to
  // be cleared first.
  errno = 0;
  char *end = nullptr;
  // Base 0 reads 0x378 as hexadecimal and 010 as octal 8.
  long n = std::strtol(value, &end, 0);
  // end == value means there were no digits, as with an empty text; a nonzero *end means something
  // follows them, as in "7x".
  if (errno || end == value || *end || n < low || n > high) bad(variable, value);
  return n;
}

long number_setting(const char *name, int port, long fallback, long low, long high) {
  std::string which;
  const char *value = setting(name, port, &which);
  return value && *value ? number(which, value, low, high) : fallback;
}

bool switch_setting(const char *name, int port) { return number_setting(name, port, 0, 0, 1) != 0; }

gid_t lp_group() {
  // Looked up once at start-up, before any interception is live.
  if (const group *g = getgrnam("lp")) return g->gr_gid;
  return 7;
}

}  // namespace

standin_config standin_config_from_env() {
  standin_config config;
  const char *ports = std::getenv("PPDEV_STANDIN_PORTS");
  // Unset means port 0 alone; set but empty skips the loop and gives no ports.
  std::string list = ports ? ports : "0";
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    // For "0,2" the items start at 0 and 2, and at ends as 4, past the size. A trailing comma adds
    // no item, but an empty one in the middle, as in "0,,2", is refused by number.
    at = comma + 1;
    standin_port_config port;
    port.number = static_cast<int>(number("PPDEV_STANDIN_PORTS", item.c_str(), 0, 7));
    const int n = port.number;
    static const unsigned long usual_bases[] = {0x378, 0x278, 0x3BC};
    std::string which;
    const char *device = setting("DEVICE", n, &which);
    port.device = device && *device ? device : "/dev/parport" + std::to_string(n);
    const char *socket = setting("SOCKET", n, &which);
    port.socket = socket ? socket : "";
    // Looked up after SOCKET so that which holds this variable's name if the check below has to
    // report it.
    const char *cartsim = setting("CARTSIM", n, &which);
    port.cartsim = cartsim ? cartsim : "";
    // One cartridge per port: over the cable or inside the program.
    if (!port.cartsim.empty() && !port.socket.empty()) bad(which, cartsim);
    // The test n < 3 also keeps the index inside the table; ports 3 to 7 default to 0.
    port.base = static_cast<unsigned long>(
        number_setting("BASE", n, n < 3 ? static_cast<long>(usual_bases[n]) : 0, 0, 0xFFFFFFF));
    port.hibase = static_cast<unsigned long>(number_setting("HIBASE", n, 0, 0, 0xFFFFFFF));
    port.irq = static_cast<int>(number_setting("IRQ", n, -1, -1, 255));
    port.modes = static_cast<int>(number_setting(
        "MODES", n, PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP, 0, 0xFFFF));
    port.no_node = switch_setting("NO_NODE", n);
    port.eacces = switch_setting("EACCES", n);
    port.lp = switch_setting("LP", n);
    port.held_exclusive = switch_setting("HELD_EXCL", n);
    port.held_ms = number_setting("HELD_MS", n, 0, 0, 60000);
    port.gone_after = number_setting("GONE_AFTER", n, -1, -1, 1L << 40);
    port.group = static_cast<gid_t>(
        number_setting("GROUP_ID", n, static_cast<long>(lp_group()), 0, 1L << 31));
    // Compares parsed numbers, so "1,0x1" is refused as a duplicate too.
    for (const auto &other : config.ports)
      if (other.number == n) bad("PPDEV_STANDIN_PORTS", list.c_str());
    config.ports.push_back(port);
  }
  if (const char *log = std::getenv("PPDEV_STANDIN_LOG")) config.log = log;
  // Unlike the port settings, an empty value here reaches number and is refused.
  if (const char *limit = std::getenv("PPDEV_STANDIN_BLOCK_LIMIT_MS"))
    config.block_limit_ms = number("PPDEV_STANDIN_BLOCK_LIMIT_MS", limit, 0, 600000);
  if (const char *lockdown = std::getenv("PPDEV_STANDIN_LOCKDOWN"))
    config.lockdown = number("PPDEV_STANDIN_LOCKDOWN", lockdown, 0, 1) != 0;
  return config;
}
