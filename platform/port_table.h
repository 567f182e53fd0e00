// SPDX-License-Identifier: GPL-2.0-or-later
// The port table as an object: four entries standing in for the BIOS LPT
// words, each opened on first use from CARTLINK_LPTn through a table of port
// kinds ({prefix, opener}), and the register I/O routed to the entry's
// backend. port_io.h's functions use one process-wide table; tests build
// their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port_backend.h"

// Opens a port of one kind for entry n (1..4) from the text after the
// prefix. On success may set *base (0 leaves LPTn's usual base); on failure
// returns nullptr and sets *problem, or leaves it empty for the table to say
// "cannot open PREFIXTEXT".
using port_opener = std::function<std::unique_ptr<port_backend>(
    int n, const std::string &text, uint16_t *base, std::string *problem)>;

struct port_kind {
  std::string prefix;  // "unix:", "parport:"
  port_opener open;
  // The port takes LPTn's usual base, known before opening: a clash with
  // another entry is found without opening it (a cable costs the peer no
  // connection then).
  bool usual_base = false;
  // What follows the prefix, for the message when nothing does.
  std::string value_name = "value";
  // How the port is reached, for results ("cable", "ppdev").
  std::string kind_name = "";
  // The setting as messages and help show it ("unix:PATH"); "" for none.
  std::string form = "";
  // A port of the kernel's, reached through its device file: a bare device
  // path is this kind (a USB printer's node is refused), the port is named
  // by what follows the prefix, and the doctor checks the kernel for it.
  // Otherwise the whole setting names the port and the doctor checks no
  // kernel port.
  bool real_port = false;
  // What the doctor calls a port of this kind ("the virtual cable").
  std::string title = "";
  // No port here: the setting names another machine, where cartlink runs
  // the whole job (ssh:, docs/remote.md); it opens no backend.
  bool whole_jobs = false;
};

// Where entry n's setting comes from and what it says.
struct port_origin {
  std::string source;  // "CARTLINK_LPT1", "--device", or "system" (nothing set)
  std::string value;   // the value set, "" for the system
  bool set() const { return source != "system"; }
  // Set and empty: the entry is switched off.
  bool off() const { return set() && value.empty(); }
};

// Opens the port an unset CARTLINK_LPTn stands for (the n-th system port).
using system_port_opener =
    std::function<std::unique_ptr<port_backend>(int n, uint16_t *base, std::string *problem)>;

// The kinds every program knows: unix:PATH (the virtual cable) and
// parport:NAME (a real port), and the system's own ports for unset entries.
std::vector<port_kind> standard_port_kinds();
system_port_opener standard_system_ports();

// The kind whose prefix begins value (a bare device path: the real port
// kind's), or nullptr.
const port_kind *port_kind_of(const std::vector<port_kind> &kinds, const std::string &value);
// The settings the kinds take, as help shows them: the real ports first,
// each with "a device path", then the others, the last after " or "
// ("parport:NAME, a device path, unix:PATH or ssh:HOST").
std::string port_settings_text(const std::vector<port_kind> &kinds);

class port_table {
public:
  port_table() : port_table(standard_port_kinds(), standard_system_ports()) {}
  port_table(std::vector<port_kind> kinds, system_port_opener system);
  ~port_table() { reset(); }
  port_table(const port_table &) = delete;
  port_table &operator=(const port_table &) = delete;

  // BIOS-table word of LPTn: its base, 0 when absent. Opens it on first use.
  uint16_t word(int n);
  // One-line reason why LPTn is absent, or stopped serving once open
  // (port_backend::problem), or nullptr.
  const char *problem(int n) const;
  // What LPTn turned into once opened ("unix:PATH", "/dev/parport0",
  // "0x378 (raw I/O at 0x378)") and how it is reached ("cable", "ppdev",
  // "raw_io"); "" while it is not open.
  std::string device(int n) const;
  std::string kind(int n) const;

  // The value entry n takes in place of CARTLINK_LPTn (the command line's
  // --device), before the entry is first used.
  void choose(int n, const std::string &value);
  port_origin origin(int n) const;

  uint8_t inb(uint16_t address);
  void outb(uint16_t address, uint8_t value);
  bool unplugged(uint16_t base);
  bool batch_offered(uint16_t base);
  bool batch_run(uint16_t base, const uint8_t *ops, size_t size);
  void batch_end(uint16_t base);
  batch_replay *batch_replay_of(uint16_t base);
  int batch_frames(uint16_t base);
  bool batch_left(uint16_t base, bool *cut_short);
  void batch_park(uint16_t base, bool parked);

  // Puts backend in entry n with the given base, replacing what was there.
  void install(int n, std::unique_ptr<port_backend> backend, uint16_t base);
  // Closes every port (delivering pending writes) and forgets the entries,
  // so the next lookup reads the environment again.
  void reset();

private:
  struct entry {
    bool resolved = false;  // looked up (opened or found absent)
    uint16_t base = 0;
    std::unique_ptr<port_backend> backend;
    std::string problem;
    std::string device, kind;
  };

  void resolve(int n);
  std::unique_ptr<port_backend> open_port(int n, uint16_t *base, std::string *problem,
                                          std::string *device, std::string *kind);
  int entry_overlapping(uint16_t base) const;
  // The entry whose registers hold address: the last one used, else found.
  entry *entry_at(uint16_t address);

  std::vector<port_kind> kinds_;
  system_port_opener system_;
  std::array<entry, 4> entries_;
  std::array<std::optional<std::string>, 4> chosen_;
  entry *selected_ = nullptr;
};

// The origin of the program's own table's entry n (port_io.h's table).
port_origin port_table_origin(int n);
