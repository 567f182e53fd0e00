// SPDX-License-Identifier: GPL-2.0-or-later
// The wire trace: with CARTLINK_TRACE=FILE.vcd set, the first port a
// program opens is wrapped in a backend that writes a value change dump of
// the port as the PC sees it (cable_vcd.h: data lines, strobe, the status
// lines it reads), one sample per register access, in microseconds since
// the port was opened.
#pragma once

#include <memory>
#include <string>

#include "port_backend.h"

// The backend itself when no trace is asked for (or one is already being
// written), else the backend wrapped in the trace. A trace file that cannot
// be created is one line on stderr, and the port goes on untraced.
std::unique_ptr<port_backend> port_trace_wrap(std::unique_ptr<port_backend> backend);

// Ends the trace being written: its last time stamp, and the file closed.
// Returns one line saying why the trace is incomplete (a write failed, now
// or earlier in the run), or "" when it is complete or none was written.
std::string port_trace_end();
