// SPDX-License-Identifier: GPL-2.0-or-later
// A bound on how long opening a real port may wait for it. ppdev makes a
// claim sleep in the kernel while another program has the port claimed, and
// libieee1284 claims the port already while listing and probing it, so
// without a bound a tool would wait, silently, for as long as the other
// program holds on.
#pragma once

#include <chrono>
#include <functional>

// Runs job on a thread of its own. Once limit has passed, every system call
// the job then sleeps in is interrupted (EINTR) by a signal sent to that
// thread (a real-time signal with a handler that does nothing), until the
// job returns. True when the limit ran out before the job was done.
bool run_with_claim_deadline(const std::function<void()> &job, std::chrono::milliseconds limit);

// How long a tool waits for a port that another program has claimed.
constexpr std::chrono::milliseconds PORT_CLAIM_WAIT{500};

// Why the port could not be had once that wait ran out: real ports and the
// virtual cable say it alike.
constexpr const char PORT_IN_USE_REASON[] =
    "in use by another program, which has the port claimed; try again when it is done";
