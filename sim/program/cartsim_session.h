// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the cartsim program: the emulated cartridge built from the
// options and the state directory, with its command log, trace and state
// files attached.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cable_peer.h"
#include "cartsim_options.h"
#include "cpu_thread.h"
#include "emulated_cartridge.h"
#include "vcd_trace.h"

class cartsim_session {
public:
  cartsim_session() = default;
  ~cartsim_session();
  cartsim_session(const cartsim_session &) = delete;
  cartsim_session &operator=(const cartsim_session &) = delete;

  // Loads the state, applies the options, opens the log file and the trace,
  // and saves the resulting state. False with a one-line reason on failure.
  bool start(const cartsim_options &options, std::string &error);

  // Writes the state back (when there is a state directory) and closes the
  // files. Reports a failure on stderr; false then, also when a write to the
  // log file or the trace failed earlier in the run.
  bool finish();

  emulated_cartridge &cartridge() { return *cart_; }

  // What the cable serves: the cartridge, and with the CPU on, the
  // cartridge taken turns with the program that runs on it.
  cable_peer &peer();

  // Starts the CPU's thread (with --cpu on). After the signal mask is set
  // and any child process started: the thread must take no signal, and a
  // fork must not copy it half way through.
  void start_cpu();

  // Called with each line of the command log once it is logged (and the
  // state saved): a test's way to act at a chosen command.
  void set_line_listener(std::function<void(const std::string &)> listener) {
    listener_ = std::move(listener);
  }

  // A problem worth a line on stderr, "cartsim: " prefixed.
  static void complain(const std::string &line);

private:
  void log_line(const std::string &line);
  void save_after_command();
  void save_after_connection();
  void program_stopped(const psx_cpu &cpu);
  void save_program_file(const psx_cpu &cpu);
  void log_program_io(const psx_cpu &cpu);

  cartsim_options options_;
  std::unique_ptr<emulated_cartridge> cart_;
  std::unique_ptr<cartridge_state> saved_;
  std::FILE *log_file_ = nullptr;
  bool log_failed_ = false;
  std::string last_save_error_;
  vcd_trace trace_;
  std::function<void(const std::string &)> listener_;
  // The CPU and what it shares with the cable.
  std::mutex bus_lock_;
  std::unique_ptr<cpu_thread> cpu_;
  std::unique_ptr<cable_peer> shared_peer_;
};
