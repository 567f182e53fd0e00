// SPDX-License-Identifier: GPL-2.0-or-later
#include "cpu_thread.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <sys/prctl.h>

namespace {

// A slice: a millisecond of PSX time.
constexpr uint64_t SLICE = PSX_CPU_HZ / 1000;
// Slept for when less than this is due, so that the thread wakes about a
// thousand times a second at most.
constexpr uint64_t LEAST_SLICE = SLICE / 2;
// How far the CPU may fall behind the wall clock (held by the cable, or by a
// slow host) before it gives the lost time up instead of racing to catch up.
constexpr uint64_t MOST_BEHIND = PSX_CPU_HZ / 100;
// A tool that stops half way through a command (killed, or stopped with
// Ctrl-Z) holds the program this long at most.
constexpr auto CABLE_HOLD = std::chrono::milliseconds(50);
// A slice holds the cable off this long at most (a slow host, a sanitizer
// build or a program of many stores makes it fewer instructions), and runs
// this many instructions at least.
constexpr std::chrono::nanoseconds LONGEST_HOLD(200000);
constexpr uint64_t FEWEST = 256;
constexpr uint64_t FIRST = 4096;
// Ranges the cable wrote that are kept apart before the next slice.
constexpr size_t MOST_RANGES = 64;

}  // namespace

cpu_thread::cpu_thread(cartridge_state &state, std::mutex &lock, hooks hooks)
    : lock_(lock), hooks_(std::move(hooks)), cpu_(state) {}

cpu_thread::~cpu_thread() { stop(); }

void cpu_thread::start() {
  if (thread_.joinable()) return;
  // Unicorn asks for transparent huge pages for its translated code, and
  // faulting those in (2 MiB zeroed at a time) cost up to seconds of system
  // time on a busy machine, for a few KiB of code: small pages suffice.
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { loop(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void cpu_thread::stop() {
  {
    // In turn with the cable: a CPU that is behind takes the lock again at
    // once otherwise.
    cable_waits();
    std::lock_guard<std::mutex> hold(lock_);
    cable_has_it();
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void cpu_thread::exec(uint32_t address) {
  exec_pending_ = true;
  exec_address_ = address;
  wake_.notify_all();
}

void cpu_thread::memory_written(uint32_t address, uint32_t length) {
  // A CPU that runs nothing has translated nothing (a new 'X' starts a
  // fresh one); a long upload between slices is one range of all RAM.
  if (!cpu_.running()) return;
  if (changed_.size() < MOST_RANGES)
    changed_.push_back({address, length});
  else
    changed_.assign(1, {0x80000000u, static_cast<uint32_t>(PSX_RAM_SIZE)});
}

void cpu_thread::cable_moved() {
  if (waiting_for_cable_ && hooks_.may_run()) {
    waiting_for_cable_ = false;
    wake_.notify_all();
  }
}

void cpu_thread::loop() {
  std::unique_lock<std::mutex> hold(lock_);
  clock::time_point held_since{};
  while (!quit_) {
    if (exec_pending_) {
      exec_pending_ = false;
      changed_.clear();
      std::string error;
      if (!cpu_.start(exec_address_, error)) {
        std::fprintf(stderr, "cartsim: %s\n", error.c_str());
        continue;
      }
      since_ = clock::now();
      run_ = 0;
    }
    if (!cpu_.running()) {
      wake_.wait(hold, [this] { return quit_ || exec_pending_; });
      continue;
    }
    const clock::time_point now = clock::now();
    if (!hooks_.may_run()) {
      // Held by a command; not for ever by one that never ends.
      if (held_since == clock::time_point{}) held_since = now;
      if (now - held_since < CABLE_HOLD) {
        waiting_for_cable_ = true;
        wake_.wait_until(hold, held_since + CABLE_HOLD);
        waiting_for_cable_ = false;
        continue;
      }
    } else {
      held_since = {};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since_).count();
    uint64_t due = static_cast<uint64_t>(elapsed) * PSX_CPU_HZ / 1000000000u;
    if (due > run_ + MOST_BEHIND) {
      run_ = due - MOST_BEHIND;
    }
    if (due < run_ + LEAST_SLICE) {
      const uint64_t wanted = run_ + LEAST_SLICE - due;
      wake_.wait_for(hold, std::chrono::nanoseconds(wanted * 1000000000u / PSX_CPU_HZ + 1));
      continue;
    }
    for (const auto &[address, length] : changed_) cpu_.forget_code(address, length);
    changed_.clear();
    // As much as is due, up to a slice, and no more than takes LONGEST_HOLD
    // on this host at the pace of the last slices.
    uint64_t budget = std::min<uint64_t>(due - run_, SLICE);
    const uint64_t fits = ns_per_instruction_ > 0
                              ? static_cast<uint64_t>(LONGEST_HOLD.count() / ns_per_instruction_)
                              : FIRST;  // the pace is not known yet
    budget = std::min(budget, std::max(fits, FEWEST));
    const clock::time_point began = clock::now();
    const uint64_t ran = cpu_.run(budget);
    run_ += ran;
    if (ran > 0) {
      const double pace =
          static_cast<double>((clock::now() - began).count()) / static_cast<double>(ran);
      ns_per_instruction_ = ns_per_instruction_ > 0 ? (3 * ns_per_instruction_ + pace) / 4 : pace;
    }
    if (cpu_.stop() && hooks_.stopped) hooks_.stopped(cpu_);
    // The cable first: a CPU that is behind would take the lock again at
    // once, and a mutex gives it no turn of its own.
    if (cable_waiting_.load() > 0) {
      hold.unlock();
      for (int i = 0; i < 10000 && cable_waiting_.load() > 0; ++i) std::this_thread::yield();
      hold.lock();
    }
  }
}
