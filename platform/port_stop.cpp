// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_stop.h"

#include <time.h>

namespace {

volatile std::sig_atomic_t stop_flag = 0;
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held = 0;  // a request waiting for the hold's end
volatile long held_since_ms = 0;

// clock_gettime is async-signal-safe: the handler notes when it asked. Out
// of line, so that the look at the flag that every wait makes needs no stack.
[[gnu::noinline]] long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void port_request_stop() {
  if (holding && !held) {
    held_since_ms = now_ms();
    held = 1;
    return;
  }
  stop_flag = 1;
}

bool port_stop_requested() {
  if (stop_flag) return true;
  // A hold that outlasts its limit (a far end that has stopped answering)
  // keeps the stop waiting no longer.
  if (held && now_ms() - held_since_ms > PORT_STOP_HOLD_LIMIT_MS) stop_flag = 1;
  return stop_flag != 0;
}

void port_clear_stop() {
  stop_flag = 0;
  held = 0;
}

void port_hold_stop() { holding = 1; }

bool port_stop_held() { return held != 0 && stop_flag == 0; }

void port_release_stop() {
  holding = 0;
  if (held) {
    held = 0;
    stop_flag = 1;
  }
}

const volatile std::sig_atomic_t *port_stop_flag() { return &stop_flag; }
