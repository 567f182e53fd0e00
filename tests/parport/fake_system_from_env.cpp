// Linked into the tools that run against the fake libieee1284: sets up the
// emulated system from environment variables before main runs, and plugs an
// emulated cartridge into every port.
//
//   FAKE1284_PORTS       NAME[=FILE][@HEXBASE],...   (default parport0=/dev/parport0@378;
//                        "none" for no port at all)
//   FAKE1284_FIND        code that ieee1284_find_ports answers (e.g. NOMEM)
//   FAKE1284_OPEN_EXCL   CODE[:ERRNO] for ieee1284_open with F1284_EXCL
//   FAKE1284_OPEN        CODE[:ERRNO] for ieee1284_open without it
//   FAKE1284_CLAIM_EXCL  CODE[:ERRNO] for a claim after an exclusive open
//   FAKE1284_CLAIM       CODE[:ERRNO] for a claim after a shared open
//   FAKE1284_CAPS        capabilities, hex (default: raw, nibble, compat)
//   FAKE1284_DIE_AFTER   status reads after which read_status fails
//   FAKE1284_CALLS       file to append the open/claim/release/close calls to
//   FAKE1284_MODE        reflash | game | nogame (mode byte of the cartridge)
//   FAKE1284_CART_LOG    file to append the cartridge's command log lines to
//   FAKE1284_ROM_OUT     file the cartridge's ROM is written to after each 'U'
//   FAKE1284_ROM_TIME    status reads the cartridge takes over 'B' and 'U'
//   FAKE1284_FAULTS      the cartridge's faults, as cartsim's --faults takes them
// A value the fake does not understand ends the program with status 99.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulated_cartridge.h"
#include "fake_ieee1284.h"

namespace {

[[noreturn]] void bad(const char *variable, const std::string &value) {
  std::fprintf(stderr, "fake1284: cannot use %s=%s\n", variable, value.c_str());
  std::exit(99);
}

const char *env(const char *name) { return std::getenv(name); }

int code_named(const char *variable, const std::string &name) {
  static const struct {
    const char *name;
    int code;
  } codes[] = {{"OK", E1284_OK},           {"NOTIMPL", E1284_NOTIMPL}, {"NOTAVAIL", E1284_NOTAVAIL},
               {"NOMEM", E1284_NOMEM},     {"INIT", E1284_INIT},       {"SYS", E1284_SYS},
               {"NOID", E1284_NOID},       {"INVALIDPORT", E1284_INVALIDPORT}};
  for (const auto &c : codes)
    if (name == c.name) return c.code;
  bad(variable, name);
}

int errno_named(const char *variable, const std::string &name) {
  static const struct {
    const char *name;
    int err;
  } errs[] = {{"EACCES", EACCES}, {"EPERM", EPERM},   {"EBUSY", EBUSY}, {"ENOENT", ENOENT},
              {"ENODEV", ENODEV}, {"ENXIO", ENXIO},   {"EIO", EIO},     {"0", 0}};
  for (const auto &e : errs)
    if (name == e.name) return e.err;
  bad(variable, name);
}

bool answer_from(const char *variable, fake1284::answer *out) {
  const char *value = env(variable);
  if (!value) return false;
  std::string text = value;
  auto colon = text.find(':');
  out->code = code_named(variable, text.substr(0, colon));
  out->err = colon == std::string::npos ? 0 : errno_named(variable, text.substr(colon + 1));
  return true;
}

unsigned long hex_from(const char *variable, const std::string &text) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0') bad(variable, text);
  return v;
}

void append_line(const std::string &path, const std::string &line) {
  if (FILE *f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

fake1284::system_setup system_from_env() {
  fake1284::system_setup s;
  if (const char *ports = env("FAKE1284_PORTS")) {
    s.ports.clear();
    std::string list = ports;
    if (list == "none") list.clear();
    size_t at = 0;
    while (at < list.size()) {
      size_t comma = list.find(',', at);
      std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? list.size() : comma + 1;
      fake1284::port_setup p;
      p.filename.clear();
      p.base = 0;
      if (auto sign = item.find('@'); sign != std::string::npos) {
        p.base = hex_from("FAKE1284_PORTS", item.substr(sign + 1));
        item.resize(sign);
      }
      if (auto eq = item.find('='); eq != std::string::npos) {
        p.filename = item.substr(eq + 1);
        item.resize(eq);
      }
      if (item.empty()) bad("FAKE1284_PORTS", ports);
      p.name = item;
      s.ports.push_back(p);
    }
  }
  if (const char *find = env("FAKE1284_FIND")) s.find_code = code_named("FAKE1284_FIND", find);
  for (auto &p : s.ports) {
    answer_from("FAKE1284_OPEN_EXCL", &p.open_exclusive);
    answer_from("FAKE1284_OPEN", &p.open_shared);
    answer_from("FAKE1284_CLAIM_EXCL", &p.claim_exclusive);
    answer_from("FAKE1284_CLAIM", &p.claim_shared);
    if (const char *caps = env("FAKE1284_CAPS"))
      p.caps = static_cast<int>(hex_from("FAKE1284_CAPS", caps));
    if (const char *die = env("FAKE1284_DIE_AFTER"))
      p.status_reads_before_failure = std::atol(die);
  }
  return s;
}

emulated_cartridge *cartridge_from_env() {
  cartridge_config config;
  if (const char *faults = env("FAKE1284_FAULTS")) {
    std::string error;
    if (!parse_fault_list(faults, config.faults, error)) bad("FAKE1284_FAULTS", error);
  }
  if (const char *reads = env("FAKE1284_ROM_TIME"))
    config.rom_time = static_cast<uint32_t>(std::strtoul(reads, nullptr, 10));
  cartridge_state state = fresh_cartridge_state();
  if (const char *mode = env("FAKE1284_MODE")) {
    std::string m = mode;
    if (m == "reflash") state.mode = SIM_MODE_REFLASH;
    else if (m == "game") state.mode = SIM_MODE_GAME;
    else if (m == "nogame") state.mode = SIM_MODE_NO_GAME;
    else bad("FAKE1284_MODE", m);
  }
  auto *cart = new emulated_cartridge(config, state);  // lives as long as the program
  if (const char *path = env("FAKE1284_CART_LOG")) {
    std::string file = path;
    cart->set_log_callback([file](const std::string &line) { append_line(file, line); });
  }
  if (const char *path = env("FAKE1284_ROM_OUT")) {
    std::string file = path;
    cart->set_rom_programmed_callback([file, cart] {
      if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(cart->state().rom.data(), 1, cart->state().rom.size(), f);
        std::fclose(f);
      }
    });
  }
  return cart;
}

struct setup_from_env {
  setup_from_env() {
    fake1284::install(system_from_env());
    fake1284::log_io_calls(false);
    if (const char *calls = env("FAKE1284_CALLS")) fake1284::log_to_file(calls);
    fake1284::plug(cartridge_from_env());
  }
} setup;

}  // namespace
