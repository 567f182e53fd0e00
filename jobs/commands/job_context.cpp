// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_context.h"

#include <cstdarg>
#include <cstdio>

#include "interrupt.h"
#include "port_io.h"
#include "port_table.h"
#include "printable_text.h"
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

namespace {

// The problem as text, or "" when a signal stopped the job: then the
// interruption is reported instead.
__attribute__((format(printf, 1, 0))) std::string problem_text(const char *format, va_list args) {
  // An empty result is the cue for tell_problem and link_problem to print nothing and leave
  // problems as it was.
  if (interrupted()) return "";
  va_list again;
  // The measuring call below uses up args, so the second pass needs its own copy, taken
  // beforehand.
  va_copy(again, args);
  std::string text;
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    // The extra 1 is for the terminating null: a message of 5 characters has size() 5 and is
    // written with a limit of 6.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace

void job_context::tell_problem(const std::string &text) const {
  if (text.empty()) return;
  progress_clear();
  // Written by length and not as a format, so a % in a file name comes out as it stands.
  std::fwrite(text.data(), 1, text.size(), stderr);
  problems += text;
}

void job_context::problem(const char *format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = problem_text(format, args);
  va_end(args);
  tell_problem(text);
}

void job_context::link_problem(const char *format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = problem_text(format, args);
  va_end(args);
  // Must come before the port is appended: after that the text is never empty, and an interrupted
  // job would still report a link failure.
  if (text.empty()) return;
  char where[64];
  std::snprintf(where, sizeof where, " on LPT%d (", port);
  tell_problem(text + where + port_text + "). Run cartlink doctor for a check of the port.\n");
}

std::string port_description(int n) {
  // An open device wins; the entry's origin matters only without one, to tell an empty setting
  // from a value that did not open.
  const std::string device = port_table_device(n);
  if (!device.empty()) return device;
  const port_origin from = port_table_origin(n);
  if (from.off()) return "switched off: " + from.source + " is empty";
  if (from.set()) return printable(from.value) + ", which did not open";
  return "no system port";
}

// Under quiet the message is dropped, but the failed_tries entry and the count are kept. One call
// counts one block, whatever tries is.
void job_context::note_failed_tries(uint32_t address, int tries) {
  say("Block at %s: %d %s with a wrong checksum.\n", hex_address(address).c_str(), tries,
      tries == 1 ? "try" : "tries");
  failed_tries.add_json(
      json_object().add("address", hex_address(address)).add("tries", tries).text());
  ++retried_blocks;
}

std::string hex_address(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string byte_count(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}
