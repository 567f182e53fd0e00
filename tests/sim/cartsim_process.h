// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the cartsim program from tests: a serving process in the background,
// or a whole run to its end, with stderr captured in a file. Every wait is
// bounded, so a broken program fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "background_cartsim.h"  // cartsim_server: `cartsim serve` in the background
#include "scratch_dir.h"
#include "test_files.h"  // read_text, read_bytes, read_lines, write_bytes

struct finished_run {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not end in time
  std::string err;
  std::string out;
};

// Runs CARTSIM_PATH with args to its end (at most 60 s) and collects stdout and
// stderr. closed_fd (0, 1 or 2) is closed in cartsim instead.
finished_run run_cartsim(const std::vector<std::string> &args, const std::string &scratch,
                         int closed_fd = -1);

// Connects the link library's LPT1 to the socket (through the cable client)
// and selects it; the destructor closes the cable again.
class cable_attachment {
public:
  explicit cable_attachment(const std::string &socket);
  ~cable_attachment();
  bool connected() const { return connected_; }

private:
  bool connected_ = false;
};

// Waits (at most 10 s) until the file holds at least `count` lines equal to
// line; true when it does.
bool wait_for_line(const std::string &path, const std::string &line, int count = 1);
