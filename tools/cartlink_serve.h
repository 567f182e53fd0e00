// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink serve --stdio: the far end of `cartlink -P ssh:HOST`. It speaks
// the remote protocol (docs/remote.md) on its standard input and output and
// runs each request's job here, through cartlink_run, with the client's
// files reached through the session and its output sent back.
#pragma once

#include "cartlink_options.h"

// The session, to its end; the exit status of serve (0: the client ended it).
int serve_session(const cartlink_line &line);
