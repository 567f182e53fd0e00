// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX's CPU beside the cable: a thread that runs the program 'X'
// started, in slices of whole blocks, at most at the PSX's clock rate
// (33.8688 MHz, an instruction a cycle), sleeping in between.
//
// The cable and the CPU share the cartridge's state under one mutex, which
// the cable side takes for each thing it does to the cartridge. The CPU runs
// only while no command is under way, as the PSX's program is held while its
// firmware serves the PC: a block read or write never sees the program half
// way through. Slices are short (a millisecond of PSX time, some tens of
// microseconds of ours), so the cable waits at most that long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cartridge_state.h"
#include "psx_cpu.h"

constexpr uint64_t PSX_CPU_HZ = 33868800;

class cpu_thread {
public:
  struct hooks {
    // May the program run now (no command under way)? Lock held.
    std::function<bool()> may_run;
    // The program stopped (cpu.stop() says why). Lock held, on the CPU's
    // thread.
    std::function<void(const psx_cpu &cpu)> stopped;
  };

  cpu_thread(cartridge_state &state, std::mutex &lock, hooks hooks);
  ~cpu_thread();
  cpu_thread(const cpu_thread &) = delete;
  cpu_thread &operator=(const cpu_thread &) = delete;

  // Starts the thread, every signal blocked in it (the program's signals
  // are read from a descriptor by the main thread).
  void start();
  // Ends the thread; the program is left where it is.
  void stop();

  // With the lock held, from the cable's side:
  // 'X' started a program at address.
  void exec(uint32_t address);
  // A command wrote memory: code translated from there is stale.
  void memory_written(uint32_t address, uint32_t length);
  // The cable did something: a CPU that waits for the end of a command
  // looks again.
  void cable_moved();

  // Around the cable's wait for the lock (not holding it): while the cable
  // waits, the CPU gives the lock up after its slice and lets it in.
  void cable_waits() { ++cable_waiting_; }
  void cable_has_it() { --cable_waiting_; }

  // With the lock held: the CPU, for a look at its state.
  const psx_cpu &cpu() const { return cpu_; }

private:
  void loop();

  using clock = std::chrono::steady_clock;

  std::mutex &lock_;
  std::condition_variable wake_;
  hooks hooks_;
  psx_cpu cpu_;
  std::thread thread_;
  bool quit_ = false;
  bool exec_pending_ = false;
  uint32_t exec_address_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> changed_;  // address, length
  bool waiting_for_cable_ = false;
  std::atomic<unsigned> cable_waiting_{0};
  double ns_per_instruction_ = 0;  // of the last slices, on this host
  // The PSX's time: instructions run since `since`, when the program
  // started or last caught up.
  clock::time_point since_;
  uint64_t run_ = 0;
};
