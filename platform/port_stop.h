// SPDX-License-Identifier: GPL-2.0-or-later
// The stop request that ends every wait on a port: the link's polling loops
// and the virtual cable's socket calls (connect, send, recv) alike. A signal
// handler sets it; nothing here blocks or allocates.
#pragma once

#include <csignal>

// Asks every wait to end. Safe to call from a signal handler.
void port_request_stop();
bool port_stop_requested();
void port_clear_stop();

// The flag itself, for loops that take a stop flag by address.
const volatile std::sig_atomic_t *port_stop_flag();
