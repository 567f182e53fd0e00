// SPDX-License-Identifier: GPL-2.0-or-later
// One whole cartlink run, as main makes it: for the program's own command
// line, and for each job that cartlink serve runs for a client.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cartlink_options.h"

// What cartlink serve adds to a job it runs for a client.
struct served_run {
  // How the client names this server ("ssh:lab-pc"): the JSON device is
  // LABEL/DEVICE ("" leaves the device as it is here).
  std::string device_label;
  // Given the ROM as it was before a flash changes it.
  std::function<void(const std::vector<uint8_t> &)> keep_rom_before_flash;
  // gdb --stdio: the stream to the client in place of stdin and stdout,
  // and what this server allows of memory writes and continue.
  int gdb_stream = -1;
  bool gdb_may_write = false, gdb_may_start = false;
  // Set by the run: rom flash's rom_state at its end.
  std::string rom_state;
};

// The exit status of cartlink with these arguments. Nothing escapes as an
// exception: a failed allocation ends the run with one line and status 1.
int cartlink_run(int argc, char **argv, served_run *served = nullptr);
