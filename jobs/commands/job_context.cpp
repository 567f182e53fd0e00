// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "interrupt.h"
#include "progress.h"

void job_context::say(const char *format, ...) const {
  if (quiet) return;
  progress_clear();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void job_context::problem(const char *format, ...) const {
  if (interrupted()) return;
  progress_clear();
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  std::string line(text, std::min(static_cast<size_t>(length), sizeof text - 1));
  if (static_cast<size_t>(length) >= sizeof text) {
    // Longer than the buffer (a very long file name): formatted again in full.
    line.resize(static_cast<size_t>(length));
    va_start(args, format);
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  problems += line;
}

void job_context::note_failed_tries(uint32_t address, int tries) {
  say("Block at %s: %d %s with a wrong checksum.\n", hex_address(address).c_str(), tries,
      tries == 1 ? "try" : "tries");
  failed_tries.add_json(
      json_object().add("address", hex_address(address)).add("tries", tries).text());
}

std::string hex_address(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}
