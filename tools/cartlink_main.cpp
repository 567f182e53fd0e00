// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink: one command for every job, safe by default, beside the six
// classic tools (which it runs for "cartlink TOOL ARGS...").
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cartlink.h"
#include "cartlink_help.h"
#include "cartlink_jobs.h"
#include "cartlink_numbers.h"
#include "cartlink_options.h"
#include "classic_tools.h"
#include "interrupt.h"
#include "progress.h"
#include "tool_main.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int usage_error(const std::string &message) {
  std::fprintf(stderr, "cartlink: %s\n", message.c_str());
  return EXIT_USAGE;
}

// Addresses and sizes, checked before the port is touched.
struct numbers {
  uint32_t address = 0;
  uint32_t size = 0;
};

std::string parse_numbers(const cartlink_line &line, numbers &n) {
  std::string problem;
  const std::string &command = line.words[0];
  if (command == "put") {
    if (!parse_hex_word("address", line.words[2], n.address, problem)) return problem;
    // A regular file's size is known now; standard input is checked as it
    // is read.
    struct stat st;
    const std::string &file = line.words[1];
    if (file != "-" && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(n.address) + static_cast<uint64_t>(st.st_size) > 0x100000000ull) {
      char text[128];
      std::snprintf(text, sizeof text, "%lld bytes from 0x%08x run past 0xffffffff",
                    static_cast<long long>(st.st_size), static_cast<unsigned>(n.address));
      return "address " + quoted_word(line.words[2]) + ": " + quoted_word(file) + " holds " + text;
    }
  }
  if (command == "get") {
    if (!parse_hex_word("address", line.words[1], n.address, problem)) return problem;
    if (!parse_hex_word("size", line.words[2], n.size, problem)) return problem;
    if (!check_range(line.words[2], n.address, n.size, problem)) return problem;
  }
  return "";
}

job_result run_command(job_context &ctx, const cartlink_line &line, const numbers &n) {
  const std::vector<std::string> &w = line.words;
  if (w[0] == "ports") return ports_job(ctx);
  if (w[0] == "status") return status_job(ctx);
  if (w[0] == "run") return run_job(ctx, w[1], {line.zero_bss, line.force});
  if (w[0] == "put") return put_job(ctx, w[1], n.address, line.force);
  if (w[0] == "get") return get_job(ctx, n.address, n.size, w[3]);
  if (w[1] == "backup") return rom_backup_job(ctx, w[2]);
  if (w[1] == "verify") return rom_verify_job(ctx, w[2]);
  if (w[1] == "info") return rom_info_job(ctx, w.size() > 2 ? w[2] : "");
  rom_flash_options options;
  options.backup = line.backup.value_or("");
  options.no_backup = line.no_backup;
  options.no_verify = line.no_verify;
  options.force = line.force;
  return rom_flash_job(ctx, w[2], options);
}

std::string command_name(const cartlink_line &line) {
  return line.words[0] == "rom" ? "rom " + line.words[1] : line.words[0];
}

int cartlink_main(int argc, char **argv) {
  cartlink_line line = parse_cartlink_line(argc, argv);
  if (!line.error.empty()) return usage_error(line.error);
  if (!line.classic.empty()) return exec_classic_tool(line.classic, line.passthrough);

  if (line.version) {
    std::fputs(cartlink_version().c_str(), stdout);
    return EXIT_DONE;
  }
  const bool help_word = !line.words.empty() && line.words[0] == "help";
  if (line.help || help_word || line.words.empty()) {
    std::vector<std::string> topic(line.words.begin() + (help_word ? 1 : 0), line.words.end());
    if (topic.size() > 1 && topic[0] != "rom") return usage_error("help takes one command");
    if (topic.empty()) {
      std::fputs(cartlink_help().c_str(), line.words.empty() && !line.help ? stderr : stdout);
      return line.words.empty() && !line.help ? EXIT_USAGE : EXIT_DONE;
    }
    std::string text = cartlink_command_help(topic[0]);
    if (text.empty()) {
      if (is_classic_tool(topic[0]))
        return usage_error(topic[0] + " is a classic tool: see its manual page, cartlink-" +
                           topic[0] + "(1)");
      return usage_error("no command \"" + topic[0] + "\" (cartlink --help lists them)");
    }
    std::fputs(text.c_str(), stdout);
    return EXIT_DONE;
  }

  if (std::string problem = check_command(line); !problem.empty()) return usage_error(problem);
  numbers n;
  if (std::string problem = parse_numbers(line, n); !problem.empty()) return usage_error(problem);

  job_context ctx;
  ctx.quiet = line.quiet;
  ctx.port = line.port;
  const bool data_on_stdout = line.words[0] == "get" && line.words[3] == "-";
  ctx.json = line.json && !data_on_stdout;
  // Quiet means no progress either; with JSON a program reads the result,
  // and stderr keeps only the messages. Both lines go: the transfer's and
  // the wait of 'B' and 'U'.
  if (ctx.quiet || ctx.json) progress_off();

  install_interrupt_handlers();
  // ports and rom info on a file talk to no cartridge.
  const bool image_only =
      line.words[0] == "rom" && line.words[1] == "info" && line.words.size() > 2;
  if (line.words[0] != "ports" && !image_only) select_port(static_cast<int16_t>(line.port));
  job_result result = run_command(ctx, line, n);

  const int16_t code = static_cast<int16_t>(result);
  if (int status = report_interruption(code)) return status;
  progress_end();
  if (ctx.json) {
    json_object out;
    out.add("command", command_name(line))
        .add("port", line.port)
        .add("ok", result == job_result::done)
        .add("result", job_result_name(result))
        .add_all(ctx.result);
    if (line.words[0] != "ports" && !image_only)
      out.add_json("failed_tries", ctx.failed_tries.text());
    std::printf("%s\n", out.text().c_str());
  }
  return result == job_result::done ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace

// Nothing escapes as an abort: a failed allocation, or any other exception,
// ends the run with one line and status 1.
int main(int argc, char **argv) {
  try {
    return cartlink_main(argc, argv);
  } catch (const std::bad_alloc &) {
    progress_end();
    std::fputs("cartlink: out of memory\n", stderr);
  } catch (const std::exception &e) {
    progress_end();
    std::fprintf(stderr, "cartlink: %s\n", e.what());
  }
  return EXIT_FAILED;
}
