// SPDX-License-Identifier: GPL-2.0-or-later
// The two ways cartsim serves: on a named socket until stopped, or on a
// private socket for the length of one program's run.
#pragma once

#include "cartsim_options.h"
#include "cartsim_session.h"

// Exit status: 0 after a clean stop by SIGINT or SIGTERM, 1 when the socket
// cannot be served.
int cartsim_serve(cartsim_session &session, const cartsim_options &options);

// Exit status: the program's own, 128 + signal when a signal ended it, 127
// when it could not be started, 1 when cartsim could not set up its socket.
int cartsim_run(cartsim_session &session, const cartsim_options &options);
