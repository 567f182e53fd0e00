// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_stop.h"

namespace {

// One process-wide flag carries the stop request; once set, it stays set until port_clear_stop()
// lowers it.
volatile std::sig_atomic_t stop_flag = 0;

}  // namespace

void port_request_stop() { stop_flag = 1; }

bool port_stop_requested() { return stop_flag != 0; }

void port_clear_stop() { stop_flag = 0; }

const volatile std::sig_atomic_t *port_stop_flag() { return &stop_flag; }
