// SPDX-License-Identifier: GPL-2.0-or-later
// The wire trace: with CARTLINK_TRACE=FILE.vcd set, the first port a
// program opens is wrapped in a backend that writes a value change dump of
// the port as the PC sees it (cable_vcd.h: data lines, strobe, the status
// lines it reads), one sample per register access, in microseconds since
// the port was opened.
#pragma once

#include <memory>

#include "port_backend.h"

// The backend itself when no trace is asked for (or one is already being
// written), else the backend wrapped in the trace. A trace file that cannot
// be created is one line on stderr, and the port goes on untraced.
std::unique_ptr<port_backend> port_trace_wrap(std::unique_ptr<port_backend> backend);
