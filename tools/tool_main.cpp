#include "tool_main.h"

#include <cstdio>

#include "cartlink.h"
#include "interrupt.h"
#include "progress.h"

command_line start_tool(int argc, char **argv, int minimum_words, int positional,
                        const tool_texts &texts) {
  command_line line = parse_command_line(argc, argv, minimum_words, positional);
  if (line.show_usage) print_usage(texts, argc > 0 ? argv[0] : nullptr);
  install_interrupt_handlers();
  return line;
}

void select_port(int16_t port) {
  link_select_port(lpt_base_address(port));
  if (const char *problem = lpt_port_problem(port)) std::fprintf(stderr, "%s\n", problem);
}

int report_result(int16_t result) {
  if (int status = report_interruption(result)) return status;
  progress_end();
  std::fputs(result == 0 ? "Done.\n" : "Failed.\n", stderr);
  return result == 0 ? 0 : 1;
}

int report_result_with_code(int16_t result) {
  if (int status = report_interruption(result)) return status;
  progress_end();
  if (result == 0) {
    std::fputs("Done.\n", stderr);
    return 0;
  }
  std::fprintf(stderr, "Failed.(%d)\n", result);
  return 1;
}

int exit_status(int16_t result) {
  if (int status = report_interruption(result)) return status;
  progress_end();
  return result == 0 ? 0 : 1;
}
