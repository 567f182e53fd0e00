// SPDX-License-Identifier: GPL-2.0-or-later
// The client of an ssh: port: `cartlink -P ssh:[USER@]HOST[:PORT][/PORTSPEC]`
// (or CARTLINK_LPTn=ssh:...) runs the whole job on HOST, where
// `cartlink serve --stdio` runs it (docs/remote.md), and shows it here as a
// local run: its output, progress line and exit status; its files are
// read and written here.
#pragma once

#include <optional>
#include <string>

#include "cartlink_options.h"

// The ssh: value of the run's LPT entry (--device or CARTLINK_LPTn), or
// nullopt when it is no ssh: port.
std::optional<std::string> remote_port(const cartlink_line &line);

// How the link failed, when it did (the job's own output did not say how
// the run ended).
struct remote_failure {
  std::string line;             // the line said on stderr; "" when the link held
  bool during_the_job = false;  // whether the far end had begun the job
  std::string checks;           // doctor --json: the link's checks, a JSON array
};

// Runs the command of line (from argc, argv) on the machine that value
// names; the exit status.
int remote_run(const cartlink_line &line, const std::string &value, int argc, char **argv,
               remote_failure &failure);

// Why gdb does not listen over the ssh: port value, and the pipe that GDB
// runs in its place, in one line.
std::string remote_gdb_refusal(const std::string &value);

// Where an ssh: value leads.
struct ssh_target {
  std::string user, host, port, portspec;
  std::string label;  // "ssh:USER@HOST:PORT", how results name the far end
};

// Reads "ssh:[USER@]HOST[:PORT][/PORTSPEC]"; false with problem set for a
// value that cannot be passed to ssh safely (a host or user starting with
// '-', a port that is no number, a PORTSPEC with characters a shell takes).
bool parse_ssh_target(const std::string &value, ssh_target &target, std::string &problem);
