// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartsim_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cable_port.h"
#include "cartlink.h"
#include "port_io.h"
#include "process_runner.h"

// Both streams go to fixed file names in scratch, so runs that overlap need scratch directories of
// their own.
finished_run run_cartsim(const std::vector<std::string> &args, const std::string &scratch,
                         int closed_fd) {
  process_options options;
  options.argv = {CARTSIM_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.out = options.err = stream_to::file;
  options.out_file = scratch + "/run.out";
  options.err_file = scratch + "/run.err";
  options.time_limit_seconds = 60;
  // The default of -1 leaves the list empty; 0 is a real descriptor, hence >= 0.
  if (closed_fd >= 0) options.closed_fds = {closed_fd};
  const process_result result = run_process(options);
  finished_run run;
  run.status = result.timed_out ? -1 : result.status;
  run.out = read_text(options.out_file);
  run.err = read_text(options.err_file);
  return run;
}

cable_attachment::cable_attachment(const std::string &socket) {
  // The byte protocol, which these tests prove: no probe for batches.
  std::string error;
  auto backend = cable_port_connect(socket, &error, "", false);
  if (!backend) return;
  // Ownership of the backend moves to slot 1 of the port table; the link is then pointed at the
  // same address, 0x378.
  port_table_install(1, std::move(backend), 0x378);
  link_select_port(0x378);
  connected_ = true;
}

// Runs after a failed connection too. The port is deselected before the table that holds its
// backend is reset.
cable_attachment::~cable_attachment() {
  link_select_port(0);
  port_table_reset();
}

bool wait_for_line(const std::string &path, const std::string &line, int count) {
  // 2000 tries, 5 ms apart, give the 10 s of sleeping.
  for (int i = 0; i < 2000; ++i) {
    const auto lines = read_lines(path);
    // Counts over the whole file, so lines written before the call count too: waiting for a second
    // disconnect takes count 2.
    if (std::count(lines.begin(), lines.end(), line) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
