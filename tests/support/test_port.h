// SPDX-License-Identifier: GPL-2.0-or-later
// The test double port: a port_backend that records every register access
// (see port_access_log.h) and answers status reads from a cable_peer. test_port
// installs it in the port table, selects it for the link, and puts the link
// back to its start state (no port, empty table, no stop request) when it
// goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "cable_peer.h"
#include "port_access_log.h"

class test_port {
public:
  static constexpr int lpt = 1;
  static constexpr uint16_t base = 0x378;

  test_port();
  ~test_port();
  test_port(const test_port &) = delete;
  test_port &operator=(const test_port &) = delete;

  // Puts the double in port-table entry n with the given base, not selected.
  void install(cable_peer &peer, int n = lpt, uint16_t at = base);
  // install(), then link_select_port(base); the trace is cleared afterwards,
  // so it starts with the first access of the code under test.
  void attach(cable_peer &peer);

  port_trace trace;
  // From this many status reads on, the cable counts as closed: reads show
  // 0x80 without asking the peer and the backend reports unplugged.
  std::optional<size_t> unplug_after_reads;
  // Called after every status read with the number of reads so far.
  std::function<void(size_t)> after_status_read;
  // A backstop so that a faulty wait cannot hang a test: past this many
  // status reads the port asks the link to stop (link_request_stop).
  size_t read_limit = 5'000'000;
};
