// SPDX-License-Identifier: GPL-2.0-or-later
#include "command_log.h"

#include <cstdarg>
#include <cstdio>

// Formats one line, cutting it at 127 characters, and hands it to the callback before storing it.
void command_log::add(const char *format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (callback_) callback_(line);
  if (keep_) lines_.emplace_back(line);
}
