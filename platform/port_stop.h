// SPDX-License-Identifier: GPL-2.0-or-later
// The stop request that ends every wait on a port: the link's polling loops
// and the virtual cable's socket calls (connect, send, recv) alike. A signal
// handler sets it; nothing here blocks or allocates.
#pragma once

#include <csignal>

// Asks every wait to end. Safe to call from a signal handler. While a hold
// is on (port_hold_stop), the request waits for the hold's end instead, for
// at most PORT_STOP_HOLD_LIMIT_MS; a second request ends every wait at once.
void port_request_stop();
bool port_stop_requested();
void port_clear_stop();

// Holds a stop request off while the caller finishes a unit of work that
// the far end must see whole (a frame on the link), and lets a request that
// came meanwhile through when the hold ends.
void port_hold_stop();
void port_release_stop();
// A request waits for the hold's end.
bool port_stop_held();

constexpr long PORT_STOP_HOLD_LIMIT_MS = 1000;

// The flag itself, for loops that take a stop flag by address.
const volatile std::sig_atomic_t *port_stop_flag();
