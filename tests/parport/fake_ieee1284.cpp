// SPDX-License-Identifier: GPL-2.0-or-later
// The fake library's state and its ieee1284_* functions (C linkage, same
// signatures as ieee1284.h, so the backend cannot tell it from the real one).
#include "fake_ieee1284.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace {

// The wiring of a PC port: which register bits are lines and which of those
// the PC hardware inverts between register and connector.
struct pin {
  uint8_t bit;
  bool pc_inverts;
};
constexpr pin status_pins[] = {{0x08, false},
                               {0x10, false},
                               {0x20, false},
                               {0x40, false},
                               {0x80, true}};  // nError, Select, PaperEnd, nAck, Busy
constexpr pin control_pins[] = {
    {0x01, true}, {0x02, true}, {0x04, false}, {0x08, true}};  // nStrobe, nAutoFd, nInit, nSelectIn

// One port as the fake library keeps it; the parport struct handed out is
// its first member so the pointer converts back.
struct port_state {
  parport pub{};
  fake1284::port_setup setup;
  int refs = 0;
  bool open = false;
  bool exclusive = false;
  bool claimed = false;
  bool reverse = true;  // as a previous user may have left it
  long status_reads = 0;
};

struct fake_state {
  fake1284::system_setup setup;
  cable_peer *peer = nullptr;
  std::vector<std::string> calls;
  std::vector<std::string> misuse;
  bool log_io = true;
  std::string log_path;
  int lists = 0;
  int control_reads = 0;
  std::map<parport *, port_state *> live;  // every port not yet destroyed
};

// Never destroyed: backends are closed while the program exits, after
// ordinary static objects may already be gone.
fake_state &state() {
  static fake_state *s = new fake_state;
  return *s;
}

bool logging_io() { return state().log_io; }

void log_call(const std::string &line) {
  fake_state &s = state();
  s.calls.push_back(line);
  if (!s.log_path.empty()) {
    if (FILE *f = std::fopen(s.log_path.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

std::string hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", v);
  return text;
}

port_state *find(parport *p) {
  auto it = state().live.find(p);
  return it == state().live.end() ? nullptr : it->second;
}

void unref(port_state *ps) {
  if (--ps->refs > 0) return;
  state().live.erase(&ps->pub);
  delete ps;  // a later use is a use after free, for the sanitizers to see
}

// A port usable for register access, or nullptr with the misuse noted.
port_state *claimed(parport *p, const char *what) {
  port_state *ps = find(p);
  if (!ps || !ps->claimed) {
    state().misuse.push_back(std::string(what) + " on a port not claimed");
    return nullptr;
  }
  return ps;
}

int give(const fake1284::answer &a) {
  errno = a.err;
  return a.code;
}

}  // namespace

namespace fake1284 {

void install(const system_setup &setup) {
  fake_state &s = state();
  s.setup = setup;
  s.calls.clear();
  s.misuse.clear();
  s.control_reads = 0;
}

void plug(cable_peer *peer) { state().peer = peer; }
const std::vector<std::string> &calls() { return state().calls; }
void log_io_calls(bool on) { state().log_io = on; }
void log_to_file(const std::string &path) { state().log_path = path; }
const std::vector<std::string> &misuse() { return state().misuse; }
int lists_held() { return state().lists; }
int control_reads() { return state().control_reads; }

int ports_open() {
  int n = 0;
  for (auto &[p, ps] : state().live) n += ps->open;
  return n;
}

int ports_claimed() {
  int n = 0;
  for (auto &[p, ps] : state().live) n += ps->claimed;
  return n;
}

}  // namespace fake1284

extern "C" {

int ieee1284_find_ports(struct parport_list *list, int flags) {
  fake_state &s = state();
  log_call("find_ports");
  if (flags != 0) s.misuse.push_back("find_ports with flags");
  if (s.setup.find_code != E1284_OK) return s.setup.find_code;
  list->portc = static_cast<int>(s.setup.ports.size());
  list->portv = new parport *[s.setup.ports.size() + 1];
  for (size_t i = 0; i < s.setup.ports.size(); i++) {
    auto *ps = new port_state;
    ps->setup = s.setup.ports[i];
    ps->refs = 1;
    ps->pub.name = ps->setup.name.c_str();
    ps->pub.base_addr = ps->setup.base;
    ps->pub.filename = ps->setup.filename.empty() ? nullptr : ps->setup.filename.c_str();
    s.live[&ps->pub] = ps;
    list->portv[i] = &ps->pub;
  }
  s.lists++;
  return E1284_OK;
}

void ieee1284_free_ports(struct parport_list *list) {
  log_call("free_ports");
  for (int i = 0; i < list->portc; i++) {
    if (port_state *ps = find(list->portv[i])) unref(ps);
  }
  delete[] list->portv;
  list->portv = nullptr;
  list->portc = 0;
  state().lists--;
}

int ieee1284_open(struct parport *port, int flags, int *capabilities) {
  port_state *ps = find(port);
  bool excl = flags & F1284_EXCL;
  log_call(std::string("open ") + (ps ? ps->setup.name : "?") + (excl ? " excl" : " shared"));
  if (!ps) {
    state().misuse.push_back("open of an unknown port");
    return E1284_INVALIDPORT;
  }
  if (ps->open) {
    state().misuse.push_back("open of an open port");
    return E1284_INVALIDPORT;
  }
  int code = give(excl ? ps->setup.open_exclusive : ps->setup.open_shared);
  if (code != E1284_OK) return code;
  ps->open = true;
  ps->exclusive = excl;
  ps->reverse = true;
  ps->refs++;
  if (capabilities) *capabilities = ps->setup.caps;
  return E1284_OK;
}

int ieee1284_close(struct parport *port) {
  port_state *ps = find(port);
  log_call("close " + (ps ? ps->setup.name : std::string("?")));
  if (!ps || !ps->open) {
    state().misuse.push_back("close of a port not open");
    return E1284_INVALIDPORT;
  }
  if (ps->claimed) state().misuse.push_back("close of a claimed port");
  // The cable's far end sees the port go when it is closed after use.
  if (ps->status_reads > 0 && state().peer) state().peer->on_disconnect();
  ps->open = ps->claimed = false;
  unref(ps);
  return E1284_OK;
}

int ieee1284_claim(struct parport *port) {
  port_state *ps = find(port);
  log_call("claim " + (ps ? ps->setup.name : std::string("?")));
  if (!ps || !ps->open) {
    state().misuse.push_back("claim of a port not open");
    return E1284_INVALIDPORT;
  }
  int code = give(ps->exclusive ? ps->setup.claim_exclusive : ps->setup.claim_shared);
  if (code == E1284_OK) {
    ps->claimed = true;
    if (state().peer) state().peer->on_connect();
  }
  return code;
}

void ieee1284_release(struct parport *port) {
  port_state *ps = find(port);
  log_call("release " + (ps ? ps->setup.name : std::string("?")));
  if (!ps || !ps->claimed) {
    state().misuse.push_back("release of a port not claimed");
    return;
  }
  ps->claimed = false;
}

int ieee1284_data_dir(struct parport *port, int reverse) {
  port_state *ps = claimed(port, "data_dir");
  if (!ps) return E1284_INVALIDPORT;
  if (logging_io()) log_call("data_dir " + ps->setup.name + (reverse ? " 1" : " 0"));
  ps->reverse = reverse != 0;
  return E1284_OK;
}

void ieee1284_write_data(struct parport *port, unsigned char dt) {
  port_state *ps = claimed(port, "write_data");
  if (!ps) return;
  if (logging_io()) log_call("write_data " + ps->setup.name + " " + hex(dt));
  // With the drivers off the value is latched but never reaches the cable.
  if (ps->reverse) {
    state().misuse.push_back("write_data with the data lines not driven");
    return;
  }
  if (state().peer) state().peer->on_data(dt);
}

void ieee1284_write_control(struct parport *port, unsigned char ct) {
  port_state *ps = claimed(port, "write_control");
  if (!ps) return;
  if (logging_io()) log_call("write_control " + ps->setup.name + " " + hex(ct));
  if (ct & 0xF0) state().misuse.push_back("write_control with bits other than the four lines");
  // The register value a PC port would hold for these lines.
  uint8_t reg = ps->reverse ? 0x20 : 0x00;
  for (const pin &p : control_pins) {
    bool line = ct & p.bit;
    if (line != p.pc_inverts) reg |= p.bit;
  }
  if (state().peer) state().peer->on_control(reg);
}

int ieee1284_read_status(struct parport *port) {
  port_state *ps = claimed(port, "read_status");
  if (!ps) return E1284_INVALIDPORT;
  if (ps->setup.status_reads_before_failure >= 0 &&
      ps->status_reads >= ps->setup.status_reads_before_failure) {
    if (logging_io()) log_call("read_status " + ps->setup.name + " -> failed");
    errno = EIO;
    return E1284_SYS;
  }
  ps->status_reads++;
  // Nothing plugged in: the lines float high.
  uint8_t reg = state().peer ? state().peer->on_status_read() : 0x7F;
  int lines = reg & 0x07;  // not lines: passed through as the port shows them
  for (const pin &p : status_pins) {
    bool bit = reg & p.bit;
    if (bit != p.pc_inverts) lines |= p.bit;
  }
  if (logging_io()) log_call("read_status " + ps->setup.name + " -> " + hex(lines));
  return lines;
}

int ieee1284_read_control(struct parport *port) {
  state().control_reads++;
  port_state *ps = claimed(port, "read_control");
  if (!ps) return E1284_INVALIDPORT;
  return 0x5A;  // unreliable by the library's own account: a value nobody wrote
}

}  // extern "C"
