// SPDX-License-Identifier: GPL-2.0-or-later
// Skips the running test, saying why, where no pseudo-terminal can be
// opened (a build chroot without /dev/pts): what a user sees on a terminal
// cannot be shown there, and the test would fail for no fault of the code.
// A statement at the top of a TEST body, before anything is started.
#pragma once

#include <gtest/gtest.h>

#include "process_runner.h"

#define SKIP_WITHOUT_TERMINAL()                                                               \
  do {                                                                                        \
    if (const std::string &why = terminal_unavailable(); !why.empty())                        \
      GTEST_SKIP() << "needs a pseudo-terminal, and none can be opened here (" << why << ")"; \
  } while (0)
