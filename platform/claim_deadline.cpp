// SPDX-License-Identifier: GPL-2.0-or-later
#include "claim_deadline.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A real-time signal nothing else in the programs uses.
int wake_signal() { return SIGRTMIN + 4; }

void ignore_wake(int) {}

void install_wake_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = ignore_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleeping claim must return
    sigaction(wake_signal(), &action, nullptr);
  });
}

}  // namespace

bool run_with_claim_deadline(const std::function<void()> &job, std::chrono::milliseconds limit) {
  install_wake_handler();
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      job();
      std::lock_guard<std::mutex> guard(lock);
      done = true;
      finished.notify_all();
    });
  } catch (const std::system_error &) {
    // No thread to be had (a tight memory limit): claim without the limit
    // rather than not at all.
    job();
    return false;
  }
  bool ran_out = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    if (!finished.wait_for(guard, limit, [&] { return done; })) {
      ran_out = true;
      // The job may sleep in several claims one after another: keep waking
      // it until it gives up on each.
      while (!done) {
        pthread_kill(worker.native_handle(), wake_signal());
        finished.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; });
      }
    }
  }
  worker.join();
  return ran_out;
}
