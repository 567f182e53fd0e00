// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_main.h"

#include <cstdio>
#include <cstdlib>

#include "cartlink.h"
#include "interrupt.h"
#include "link_log.h"
#include "progress.h"
#include "standard_descriptors.h"

namespace {

// The standard descriptors and the signals, before anything is opened, so
// that no file or port takes descriptor 0-2.
void start_descriptors_and_signals() {
  if (!open_missing_standard_descriptors()) std::_Exit(1);
  install_interrupt_handlers();
}

// The log ended: a line that did not reach it (said here, once) makes a
// successful run a failure.
int with_log_checked(int status) {
  const link_log_end end = end_link_log();
  if (!end.problem.empty()) std::fprintf(stderr, "CARTLINK_LOG: %s\n", end.problem.c_str());
  return end.lost && status == 0 ? 1 : status;
}

// stdout flushed and checked: text that never reached its file or pipe (a
// full disk, a reader gone) makes a successful run a failure. A run that
// failed has said why already (stdout may have been its output file).
int with_stdout_checked(int status) {
  report_trace_end();
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (written || status != 0) return with_log_checked(status);
  std::fputs("Write error.\n", stderr);
  return with_log_checked(1);
}

}  // namespace

void report_trace_end() {
  if (const char *problem = link_trace_end()) std::fprintf(stderr, "%s\n", problem);
}

void start_process() {
  start_descriptors_and_signals();
  if (!start_link_log_from_environment(nullptr)) std::exit(2);
}

command_line start_tool(int argc, char **argv, int minimum_words, int positional,
                        const tool_texts &texts, tool_file use) {
  start_descriptors_and_signals();
  command_line line = parse_command_line(argc, argv, minimum_words, positional);
  if (line.show_usage) print_usage(texts, argc > 0 ? argv[0] : nullptr);
  // The tool opens its word as a file name, "-" too.
  const std::string path = line.args[0];
  const std::string name = program_name(argc > 0 ? argv[0] : nullptr);
  const bool written = use == tool_file::written;
  const job_file file{path == "-" ? "./-" : path, written,
                      "the file " + name + (written ? " writes" : " reads")};
  if (!start_link_log_from_environment(&file)) std::exit(2);
  return line;
}

void select_port(int16_t port) {
  if (port < 1 || port > 4) {
    std::fprintf(stderr, "LPT%d: no such port; the ports are LPT1 to LPT4\n", port);
    link_select_port(0);
    return;
  }
  link_select_port(lpt_base_address(port));
  // A stop during the connection is reported as the interruption alone.
  if (const char *problem = lpt_port_problem(port); problem && !interrupted())
    std::fprintf(stderr, "%s\n", problem);
}

int report_result(int16_t result) {
  if (int status = report_interruption(result)) return with_stdout_checked(status);
  progress_end();
  std::fputs(result == 0 ? "Done.\n" : "Failed.\n", stderr);
  return with_stdout_checked(result == 0 ? 0 : 1);
}

int report_result_with_code(int16_t result) {
  if (int status = report_interruption(result)) return with_stdout_checked(status);
  progress_end();
  if (result == 0) {
    std::fputs("Done.\n", stderr);
    return with_stdout_checked(0);
  }
  std::fprintf(stderr, "Failed.(%d)\n", result);
  return with_stdout_checked(1);
}

int exit_status(int16_t result) {
  if (int status = report_interruption(result)) return with_stdout_checked(status);
  progress_end();
  return with_stdout_checked(result == 0 ? 0 : 1);
}
