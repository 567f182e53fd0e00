// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink: one command for every job, safe by default, beside the six
// classic tools (which it runs for "cartlink TOOL ARGS...").
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cartlink.h"
#include "cartlink_build_info.h"
#include "cartlink_help.h"
#include "cartlink_jobs.h"
#include "cartlink_numbers.h"
#include "cartlink_options.h"
#include "cartlink_remote.h"
#include "cartlink_run.h"
#include "cartlink_serve.h"
#include "classic_tools.h"
#include "file_identity.h"
#include "interrupt.h"
#include "job_files.h"
#include "json_writer.h"
#include "link_log.h"
#include "port_io.h"
#include "progress.h"
#include "standard_descriptors.h"
#include "suggestions.h"
#include "tool_main.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// The program did not exit within --timeout (console): as timeout(1) ends.
constexpr int EXIT_TIMED_OUT = 124;

// With --json every run ends with one object on stdout; these are what
// the run knows of itself before a job starts.
struct run_report {
  bool json = false;
  std::string command;  // empty: no command was recognised
  int port = 1;
  std::string device_label;  // served: how the client names this machine
};

// True when --json is among the options: the command line may be refused
// before its parse reaches it, and the refusal is still a JSON object.
bool json_wanted(int argc, char **argv) {
  bool word_seen = false;
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (std::strcmp(word, "--") == 0 || (!word_seen && is_classic_tool(word))) return false;
    if (std::strncmp(word, "--json", 6) == 0 && (word[6] == '\0' || word[6] == '=')) return true;
    if (word[0] != '-') word_seen = true;
  }
  return false;
}

// The fields every object begins with; a job's also name the device the
// port turned into and its kind (null when there is none, or when the job
// used no port: a served session holds its port across jobs, and rom info
// on a file still names none).
json_object report_head(const run_report &report, const char *result, bool job = false,
                        bool port_used = true) {
  json_object out;
  if (report.command.empty())
    out.add_null("command");
  else
    out.add("command", report.command);
  out.add("port", report.port);
  if (job) {
    const std::string device = port_used ? port_table_device(report.port) : "";
    if (device.empty())
      out.add_null("device").add_null("port_kind");
    else if (!report.device_label.empty())
      out.add("device", report.device_label + "/" + device)
          .add("port_kind", port_table_kind(report.port));
    else
      out.add("device", device).add("port_kind", port_table_kind(report.port));
  }
  out.add("ok", std::strcmp(result, "done") == 0).add("result", result);
  return out;
}

void print_report(const json_object &out) { std::printf("%s\n", out.text().c_str()); }

// The text without its last newline: the message field of a failure.
std::string message_text(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int usage_error(const run_report &report, const std::string &message) {
  const std::string text = "cartlink: " + message + "\n";
  std::fputs(text.c_str(), stderr);
  if (report.json) print_report(report_head(report, "usage").add("message", message_text(text)));
  return EXIT_USAGE;
}

// "SIGINT" for the signal's number.
std::string signal_name(int signal) {
  const char *abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

// The files the job reads and writes, which its log may not be.
std::vector<job_file> job_files(const cartlink_command &command, const cartlink_line &line) {
  const std::vector<std::string> args = command_arguments(command, line.words);
  const std::string name =
      std::string(command.name) + (command.sub ? std::string(" ") + command.sub : "");
  std::vector<job_file> files;
  int input = command.input_argument;
  if (command.image_instead && args.size() > command.arguments)
    input = static_cast<int>(command.arguments);  // rom info FILE
  if (input >= 0) files.push_back({args[input], false, "the file " + name + " reads"});
  if (command.stdout_argument >= 0)
    files.push_back({args[command.stdout_argument], true, "the file " + name + " writes"});
  if (line.backup) files.push_back({*line.backup, true, "the backup " + name + " writes"});
  // The console's and gdb's ELF file for symbols, and the memory that
  // --get saves once the program has exited.
  if (line.elf) files.push_back({*line.elf, false, "the file " + name + " reads"});
  for (const memory_get &get : line.gets)
    files.push_back({get.path, true, "the file " + name + " writes"});
  return files;
}

// Addresses and sizes, and the files named, checked before the port is
// touched. Served, the files are the client's, which has told apart the
// ones that are one file already: the server cannot.
std::string check_arguments(const cartlink_command &command, const cartlink_line &line,
                            command_numbers &n, bool served) {
  std::string problem;
  const std::vector<std::string> args = command_arguments(command, line.words);
  if (command.address_argument >= 0) {
    const std::string &address = args[command.address_argument];
    if (!parse_hex_word("address", address, n.address, problem)) return problem;
    // A regular file's size is known now; standard input is checked as it
    // is read.
    struct stat st;
    const std::string &file = command.input_argument >= 0 ? args[command.input_argument] : "-";
    if (file != "-" && job_stat(file, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(n.address) + static_cast<uint64_t>(st.st_size) > 0x100000000ull) {
      char text[128];
      std::snprintf(text, sizeof text, "%lld bytes from 0x%08x run past 0xffffffff",
                    static_cast<long long>(st.st_size), static_cast<unsigned>(n.address));
      return "address " + quoted_word(address) + ": " + quoted_word(file) + " holds " + text;
    }
  }
  if (command.flash_options && line.backup && command.input_argument >= 0 && !served &&
      same_file(*line.backup, args[command.input_argument]))
    return "--backup " + quoted_word(*line.backup) + " is the image " +
           quoted_word(args[command.input_argument]) + ": the ROM as it is would be saved over it";
  if (command.size_argument >= 0) {
    const std::string &size = args[command.size_argument];
    if (!parse_hex_word("size", size, n.size, problem)) return problem;
    if (!check_range(size, n.address, n.size, problem)) return problem;
  }
  if (line.log && !served) {
    if (const std::optional<job_file> clash = log_clash(*line.log, job_files(command, line)))
      return "--log " + log_clash_text(*line.log, *clash, quoted_word);
  }
  // The port's trace is truncated as the port opens: over the job's file
  // it would lose the data before a byte of it was read. (A port on another
  // machine is traced there, if at all.)
  if (!served && talks_to_cartridge(command, line) && !remote_port(line)) {
    std::vector<job_file> files = job_files(command, line);
    if (line.log) files.push_back({*line.log, true, "the log"});
    if (std::string clash = trace_clash(files, quoted_word); !clash.empty()) return clash;
  }
  return "";
}

// The end of every run that got as far as its command: the trace ended, and
// stdout (text, JSON, help) flushed and checked. Output that never reached
// its file or pipe (a full disk, a reader gone) makes the run a failure,
// said once: a job that wrote its data to stdout has said it already.
int finish(int status, bool stdout_failure_said = false) {
  report_trace_end();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  if (!stdout_failure_said) std::fputs("Write error.\n", stderr);
  return status == EXIT_DONE ? EXIT_FAILED : status;
}

// cartlink --help, help COMMAND, COMMAND --help.
int show_help(const cartlink_line &line, const run_report &report) {
  const bool help_word = !line.words.empty() && line.words[0] == "help";
  std::vector<std::string> topic(line.words.begin() + (help_word ? 1 : 0), line.words.end());
  bool has_subs = false;
  for (const cartlink_command &c : cartlink_commands())
    if (!topic.empty() && topic[0] == c.name && c.sub) has_subs = true;
  if (topic.size() > 1 && !has_subs) return usage_error(report, "help takes one command");
  std::string text = topic.empty() ? cartlink_help() : cartlink_command_help(topic[0]);
  if (text.empty()) {
    std::vector<std::string> known = {"help"};
    for (const cartlink_command &c : cartlink_commands()) known.push_back(c.name);
    for (const char *tool : classic_tool_names()) known.push_back(tool);
    std::string hint = did_you_mean(topic[0], known);
    return usage_error(report, "no command " + quoted_word(topic[0]) +
                                   (hint.empty() ? " (cartlink --help lists them)" : hint));
  }
  if (!report.json) {
    std::fputs(text.c_str(), stdout);
    return finish(EXIT_DONE);
  }
  json_object out = report_head(report, "done");
  if (topic.empty())
    out.add_null("topic");
  else
    out.add("topic", topic[0]);
  print_report(out.add("text", text));
  return finish(EXIT_DONE);
}

int show_version(const run_report &report) {
  if (!report.json) {
    std::fputs(cartlink_version().c_str(), stdout);
    return finish(EXIT_DONE);
  }
  print_report(report_head(report, "done")
                   .add("version", cartlink_version_text())
                   .add("build_date", cartlink_build_date_text())
                   .add("libieee1284", libieee1284_version_text()));
  return finish(EXIT_DONE);
}

// What the run knows of itself, also for main when an exception ends it.
run_report report;

int cartlink_main(int argc, char **argv, served_run *served) {
  // Before any port is opened: a closed stdout must not become the cable,
  // with the JSON sent to the cartridge.
  if (!open_missing_standard_descriptors()) return EXIT_FAILED;
  report = run_report{};
  if (served) report.device_label = served->device_label;
  report.json = json_wanted(argc, argv);
  cartlink_line line = parse_cartlink_line(argc, argv);
  report.json = report.json || line.json;
  report.port = line.port;
  report.command = command_name(line.words);
  if (!line.error.empty()) return usage_error(report, line.error);
  if (!line.classic.empty()) return exec_classic_tool(line.classic, line.passthrough);

  if (line.version) {
    report.command = "version";
    return show_version(report);
  }
  const bool help_word = !line.words.empty() && line.words[0] == "help";
  if (line.words.empty() && !line.help) {
    // No command: the overview on stderr, or with --json one line there.
    if (report.json) return usage_error(report, "no command given (cartlink --help lists them)");
    std::fputs(cartlink_help().c_str(), stderr);
    return finish(EXIT_USAGE);
  }
  if (line.help || help_word) {
    report.command = "help";
    return show_help(line, report);
  }

  if (std::string problem = check_command(line); !problem.empty())
    return usage_error(report, problem);
  const cartlink_command &command = *find_command(line.words);
  command_numbers n;
  if (std::string problem = check_arguments(command, line, n, served != nullptr); !problem.empty())
    return usage_error(report, problem);
  if (command.session) {
    if (served) return usage_error(report, "serve runs on its own, not as a served job");
    return finish(serve_session(line));
  }

  // The variable of a port the command uses names a kind of port there is.
  if (!line.device && (selects_port(command, line) || command.cartridge == cartridge_use::own)) {
    const std::string variable = "CARTLINK_LPT" + std::to_string(line.port);
    if (const char *value = std::getenv(variable.c_str()))
      if (const std::string problem = unknown_port_kind(value); !problem.empty())
        return usage_error(report, variable + ": " + problem);
  }
  // A port on another machine runs the whole job there.
  if (!served)
    if (std::optional<std::string> where = remote_port(line)) {
      if (std::strcmp(command.name, "gdb") == 0 && !line.stdio)
        return usage_error(report, remote_gdb_refusal(*where));
      remote_failure failure;
      const int status = remote_run(line, *where, argc, argv, failure);
      // The far end's object never came: one for the link, as for an error.
      if (report.json && !failure.line.empty()) {
        json_object out =
            report_head(report, "error")
                .add("device", *where)
                .add("port_kind", "ssh")
                .add("link", failure.during_the_job ? "during the job" : "before the job");
        if (!failure.checks.empty()) out.add_json("checks", failure.checks);
        print_report(out.add("message", failure.line));
      }
      return status;
    }

  job_context ctx;
  ctx.quiet = line.quiet;
  ctx.verbose = line.verbose > 0;
  ctx.port = line.port;
  if (served) {
    ctx.keep_rom_before_flash = served->keep_rom_before_flash;
    ctx.gdb_stream = served->gdb_stream;
    ctx.gdb_may_write = served->gdb_may_write;
    ctx.gdb_may_start = served->gdb_may_start;
  }
  // "-" is standard output for the data of get and rom backup; the JSON
  // would be mixed into it.
  ctx.json = line.json && !data_on_stdout(command, line);
  // Quiet means no progress either; with JSON a program reads the result,
  // and stderr keeps only the messages. Both lines go: the transfer's and
  // the wait of 'B' and 'U'.
  if (ctx.quiet || ctx.json) progress_off();

  install_interrupt_handlers();
  if (line.device) port_table_choose(line.port, *line.device);
  if (std::string problem = start_link_log(line.verbose, line.log.value_or("")); !problem.empty()) {
    problem = "cartlink: " + problem + "\n";
    if (!ctx.json) {
      std::fputs(problem.c_str(), stderr);
      return EXIT_FAILED;
    }
    // The object of a job that fails before the port, every field in it.
    ctx.refusal = problem;
  }
  // ports and rom info on a file talk to no cartridge; doctor looks at the
  // system before it opens the port.
  if (selects_port(command, line) && ctx.refusal.empty())
    select_port(static_cast<int16_t>(line.port));
  ctx.port_text = port_description(line.port);
  job_result result = command.run(ctx, line, n);
  if (!ctx.refusal.empty() && result == job_result::done) {
    ctx.tell_problem(ctx.refusal);  // a job that has no cartridge to wake
    result = job_result::file_failed;
  }
  if (served) served->rom_state = ctx.rom_state;

  // A stop is reported in place of the job's failure, and its result too;
  // what the job left behind is said after it, and last a log that lost
  // lines, which makes a success a failure.
  const int stopped = report_interruption(static_cast<int16_t>(result));
  progress_end();
  std::fputs(ctx.ending.c_str(), stderr);
  const link_log_end log = end_link_log();
  const std::string log_line = log.problem.empty() ? "" : "cartlink: " + log.problem + "\n";
  std::fputs(log_line.c_str(), stderr);
  if (!log_line.empty() && result == job_result::done) result = job_result::file_failed;
  if (ctx.json) {
    const bool port_used = selects_port(command, line) || command.cartridge == cartridge_use::own;
    json_object out =
        report_head(report, stopped ? "interrupted" : job_result_name(result), true, port_used);
    if (stopped)
      out.add("signal", signal_name(interrupt_signal()))
          .add("message", message_text(interruption_message() + ctx.ending + log_line));
    else if (result != job_result::done)
      out.add("message", message_text(ctx.problems + ctx.ending + log_line));
    out.add_all(ctx.result);
    if (talks_to_cartridge(command, line)) out.add_json("failed_tries", ctx.failed_tries.text());
    print_report(out);
  }
  if (stopped) return finish(stopped, ctx.stdout_failure_said);
  if (result == job_result::timed_out) return finish(EXIT_TIMED_OUT, ctx.stdout_failure_said);
  if (result == job_result::done)
    return finish(ctx.exit_status.value_or(EXIT_DONE), ctx.stdout_failure_said);
  return finish(EXIT_FAILED, ctx.stdout_failure_said);
}

}  // namespace

// Nothing escapes as an abort: a failed allocation, or any other exception,
// ends the run with one line and status 1.
// With --json the end is still one object, result "error".
int cartlink_run(int argc, char **argv, served_run *served) {
  std::string message;
  try {
    return cartlink_main(argc, argv, served);
  } catch (const std::bad_alloc &) {
    message = "cartlink: out of memory";
  } catch (const std::exception &e) {
    message = std::string("cartlink: ") + e.what();
  }
  progress_end();
  std::fprintf(stderr, "%s\n", message.c_str());
  if (report.json) print_report(report_head(report, "error").add("message", message));
  return EXIT_FAILED;
}

int main(int argc, char **argv) { return cartlink_run(argc, argv); }
