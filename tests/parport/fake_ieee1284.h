// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for libieee1284, linked into test programs in place of the real
// library. It lists made-up ports, answers open and claim as configured,
// and emulates a PC-style port: the library's line values on one side, and
// on the other a cable_peer that sees the register values a PC port puts on
// the cable (data, control) and answers status reads with what a PC would
// read (Busy inverted in bit 7).
#pragma once

#include <ieee1284.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cable_peer.h"

namespace fake1284 {

// What one call answers: a libieee1284 code and the errno left behind.
struct answer {
  int code = E1284_OK;
  int err = 0;
};

struct port_setup {
  std::string name = "parport0";
  std::string filename = "/dev/parport0";  // empty: the port has none (NULL)
  unsigned long base = 0x378;
  int caps = CAP1284_RAW | CAP1284_NIBBLE | CAP1284_COMPAT;
  answer open_exclusive;                  // ieee1284_open with F1284_EXCL
  answer open_shared;                     // ieee1284_open without it
  answer claim_exclusive;                 // ieee1284_claim on a port opened exclusively
  answer claim_shared;                    // ieee1284_claim on a port opened shared
  long status_reads_before_failure = -1;  // then read_status fails; -1: never
};

struct system_setup {
  int find_code = E1284_OK;  // what ieee1284_find_ports answers
  std::vector<port_setup> ports = {port_setup{}};
};

// Replaces the emulated system and clears the log. Ports that a previous
// test left open stay valid until closed.
void install(const system_setup &setup);

// The peer on the cable of every port (nullptr: nothing plugged in). A
// successful claim tells it on_connect; closing a port that was read from
// tells it on_disconnect.
void plug(cable_peer *peer);

// Every library call in order, e.g. "open parport0 excl", "claim parport0",
// "data_dir parport0 0", "write_control parport0 0b", "write_data parport0
// 14", "read_status parport0 -> 78" (line values in hex). With io_calls off,
// the data, control and status calls are left out.
const std::vector<std::string> &calls();
void log_io_calls(bool on);
// Also append each logged call as a line to this file ("" for none).
void log_to_file(const std::string &path);

// Misuse of the library seen so far (use of a port not claimed, a port
// opened twice, non-line bits passed to write_control, ...).
const std::vector<std::string> &misuse();

// Counts of what is still held: open ports, claimed ports, lists not freed.
int ports_open();
int ports_claimed();
int lists_held();
// ieee1284_read_control calls (the backend must not depend on them).
int control_reads();

}  // namespace fake1284
