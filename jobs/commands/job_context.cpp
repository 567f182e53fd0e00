// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_context.h"

#include <cstdarg>
#include <cstdio>

#include "interrupt.h"
#include "progress.h"

namespace {

// A message on a clean line of stderr.
__attribute__((format(printf, 1, 0))) void print_message(const char *format, va_list args) {
  progress_clear();
  std::vfprintf(stderr, format, args);
}

}  // namespace

void job_context::say(const char *format, ...) const {
  if (quiet) return;
  va_list args;
  va_start(args, format);
  print_message(format, args);
  va_end(args);
}

void job_context::tell(const char *format, ...) const {
  va_list args;
  va_start(args, format);
  print_message(format, args);
  va_end(args);
}

void job_context::problem(const char *format, ...) const {
  if (interrupted()) return;
  va_list args;
  va_start(args, format);
  print_message(format, args);
  va_end(args);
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
