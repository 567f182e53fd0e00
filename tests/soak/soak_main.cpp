// SPDX-License-Identifier: GPL-2.0-or-later
// Fault soak: runs the tools against cartsim many times, each run with random
// injected faults, sizes and addresses drawn from its own seed, and checks
// every outcome against the state cartsim leaves behind.
//
//   soak_driver --cartsim PATH --tools DIR [--seconds N | --runs N] [--seed S]
//               [--jobs J] [--work DIR] [--keep] [--replay RUNSEED]
//               [--only TOOL,...] [--small] [--verbose]
//
// --only draws only these tools, --small keeps transfers to 2 KiB at most
// (both take part in drawing a case, so a replay needs them too).
//
// A success must leave the data intact, a failure must exit with 1 and leave
// no partial or destroyed file. Any other outcome is a soak failure: it is
// printed with the command line and the run's seed (--replay SEED runs that
// case again and keeps its directory). The exit status is 0 when no soak
// failure was found, 1 otherwise, 2 for a bad command line.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "soak_case.h"

namespace {

struct options {
  soak_paths paths;
  soak_choice choice;
  std::string draw_flags;  // --only and --small as given, for the replay line
  double seconds = 0;
  uint64_t runs = 0;
  uint64_t seed = 1;
  unsigned jobs = 4;
  std::string work;
  bool keep = false;
  bool verbose = false;  // a line for every run, not only for soak failures
  bool replay = false;
  uint64_t replay_seed = 0;
};

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct tool_tally {
  uint64_t runs = 0, success = 0, failure = 0, interrupted = 0, soak_failures = 0;
  uint64_t with_faults = 0, must_succeed = 0, must_fail = 0, started_after_failure = 0;
  uint64_t stray_in_range = 0;
};

struct tally {
  std::mutex lock;
  std::map<std::string, tool_tally> tools;
  uint64_t runs = 0, fault_items = 0, runs_with_faults = 0, soak_failures = 0;
  std::map<std::string, uint64_t> fault_kinds;
  std::vector<std::string> notes;
};

// Counts the items of a fault list by name ("late", "checksum", ...).
void count_fault_kinds(const std::string &list, std::map<std::string, uint64_t> &kinds) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    std::string name = item.substr(0, item.find('='));
    if (name == "late" && item.find('@') != std::string::npos) name = "late@";
    ++kinds[name];
    start = end + 1;
  }
}

// Ends a run whose cartridge stalled while the tool waits without a limit
// (only dumprom and flashrom have such a wait, for the final reply of 'B'
// or 'U'): the log's last line is "stall" and nothing has happened for
// 20 s, longer than the bounded waits that can follow a stall take. A run
// whose log does not move for far longer is hung in any case.
process_watch watch_for(const std::string &log_path, bool unbounded_wait) {
  struct seen {
    uintmax_t size = 0;
    double since = 0;
  };
  auto state = std::make_shared<seen>();
  process_watch w;
  w.time_limit = 900;
  w.should_stop = [log_path, state, unbounded_wait](double t) -> std::string {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(log_path, ec);
    if (ec) size = 0;
    if (size != state->size) {
      state->size = size;
      state->since = t;
      return "";
    }
    const double quiet = t - state->since;
    if (unbounded_wait && quiet > 20) {
      std::string log;
      if (read_file(log_path, log) && log.size() >= 6 &&
          log.compare(log.size() - 6, 6, "stall\n") == 0)
        return "stalled cartridge, quiet for 20 s after its stall";
    }
    if (quiet > 120) return "no progress in the log for 120 s";
    return "";
  };
  return w;
}

void run_one(const options &o, uint64_t seed, tally &t, bool verbose) {
  char name[40];
  std::snprintf(name, sizeof name, "run-%016" PRIx64, seed);
  const std::string dir = o.work + "/" + name;
  soak_case c = make_case(seed, dir, o.paths, o.choice);
  process_outcome p = run_process(
      c.argv, dir, dir + "/stdout.txt", dir + "/stderr.txt",
      watch_for(dir + "/log.txt", c.tool == tool_kind::dumprom || c.tool == tool_kind::flashrom));
  verdict v = check_case(c, p);

  std::lock_guard<std::mutex> guard(t.lock);
  tool_tally &tt = t.tools[tool_name(c.tool)];
  ++t.runs;
  ++tt.runs;
  if (c.fault_items) ++t.runs_with_faults, ++tt.with_faults;
  t.fault_items += c.fault_items;
  count_fault_kinds(c.faults, t.fault_kinds);
  if (c.must_succeed) ++tt.must_succeed;
  if (c.must_fail) ++tt.must_fail;
  if (v.started_after_failure) ++tt.started_after_failure;
  if (v.stray_bytes_in_range) ++tt.stray_in_range;
  switch (v.outcome) {
    case outcome_kind::success:
      ++tt.success;
      break;
    case outcome_kind::failure:
      ++tt.failure;
      break;
    case outcome_kind::interrupted:
      ++tt.interrupted;
      break;
  }
  if (!v.note.empty())
    t.notes.push_back(std::string(tool_name(c.tool)) + " seed " + std::to_string(seed) + ": " +
                      v.note);
  if (!v.ok) {
    ++t.soak_failures;
    ++tt.soak_failures;
    std::printf("SOAK FAILURE (%s, seed %" PRIu64
                "): %s\n  faults: %s\n  run: %s\n  replay: --replay %" PRIu64
                "%s\n  exit %d signal %d%s, %.1f s\n",
                tool_name(c.tool), seed, v.problem.c_str(),
                c.faults.empty() ? "none" : c.faults.c_str(), shell_line(c).c_str(), seed,
                o.draw_flags.c_str(), p.exit_status, p.signal,
                p.interrupted ? " (interrupted)" : "", p.seconds);
    std::fflush(stdout);
  } else if (verbose) {
    std::printf("ok %s seed %" PRIu64 " faults [%s] -> %s, %.1f s\n  run: %s\n", tool_name(c.tool),
                seed, c.faults.c_str(),
                v.outcome == outcome_kind::success   ? "success"
                : v.outcome == outcome_kind::failure ? "failure"
                                                     : "interrupted",
                p.seconds, shell_line(c).c_str());
  }
  if (v.ok && !o.keep && !o.replay) std::filesystem::remove_all(dir);
}

bool parse(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *what) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "soak_driver: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cartsim")
      o.paths.cartsim = value("--cartsim");
    else if (a == "--tools")
      o.paths.tools_dir = value("--tools");
    else if (a == "--seconds")
      o.seconds = std::atof(value("--seconds"));
    else if (a == "--runs")
      o.runs = std::strtoull(value("--runs"), nullptr, 10);
    else if (a == "--seed")
      o.seed = std::strtoull(value("--seed"), nullptr, 10);
    else if (a == "--jobs")
      o.jobs = static_cast<unsigned>(std::atoi(value("--jobs")));
    else if (a == "--work")
      o.work = value("--work");
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--verbose")
      o.verbose = true;
    else if (a == "--small")
      o.choice.small = true, o.draw_flags += " --small";
    else if (a == "--only") {
      std::string list = value("--only");
      o.draw_flags += " --only " + list;
      for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(',', start), list.size());
        tool_kind tool;
        if (!tool_from_name(list.substr(start, end - start), tool)) {
          std::fprintf(stderr, "soak_driver: --only: no tool %s\n",
                       list.substr(start, end - start).c_str());
          return false;
        }
        o.choice.tools.push_back(tool);
        start = end + 1;
      }
    } else if (a == "--replay")
      o.replay = true, o.replay_seed = std::strtoull(value("--replay"), nullptr, 10);
    else {
      std::fprintf(stderr, "soak_driver: unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (o.paths.cartsim.empty() || o.paths.tools_dir.empty()) {
    std::fprintf(stderr, "soak_driver: --cartsim and --tools are needed\n");
    return false;
  }
  if (!o.replay && o.seconds <= 0 && o.runs == 0) o.seconds = 60;
  if (o.jobs == 0) o.jobs = 1;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse(argc, argv, o)) return 2;
  for (std::string *p : {&o.paths.cartsim, &o.paths.tools_dir})
    *p = std::filesystem::absolute(*p).string();
  bool made_work = false;
  if (o.work.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cartlink-soak-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("soak_driver: mkdtemp");
      return 2;
    }
    o.work = pattern;
    made_work = true;
  }
  o.work = std::filesystem::absolute(o.work).string();
  std::filesystem::create_directories(o.work);

  tally t;
  const auto start = std::chrono::steady_clock::now();
  if (o.replay) {
    run_one(o, o.replay_seed, t, true);
    std::printf("kept in %s/run-%016" PRIx64 "\n", o.work.c_str(), o.replay_seed);
    return t.soak_failures ? 1 : 0;
  }

  std::printf("soak: seed %" PRIu64 ", %u jobs, %s, work in %s\n", o.seed, o.jobs,
              o.runs ? (std::to_string(o.runs) + " runs").c_str()
                     : (std::to_string(o.seconds) + " s").c_str(),
              o.work.c_str());
  std::fflush(stdout);
  std::atomic<uint64_t> next{0};
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < o.jobs; ++j)
    workers.emplace_back([&] {
      for (;;) {
        if (o.seconds > 0 && elapsed() >= o.seconds) return;
        uint64_t i = next++;
        if (o.runs && i >= o.runs) return;
        run_one(o, splitmix(o.seed * 1000003 + i), t, o.verbose);
      }
    });
  for (std::thread &w : workers) w.join();
  const double took = elapsed();

  std::printf("\nsoak: %" PRIu64 " runs in %.0f s (seed %" PRIu64 "), %" PRIu64
              " with faults, %" PRIu64 " fault items injected\n",
              t.runs, took, o.seed, t.runs_with_faults, t.fault_items);
  std::printf("faults:");
  for (const auto &[kind, n] : t.fault_kinds) std::printf(" %s %" PRIu64, kind.c_str(), n);
  std::printf(
      "\n\n| tool | runs | with faults | success | failure | interrupted | had to succeed | had to "
      "fail | "
      "soak failures |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const auto &[name, tt] : t.tools)
    std::printf("| %s | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64
                " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " |\n",
                name.c_str(), tt.runs, tt.with_faults, tt.success, tt.failure, tt.interrupted,
                tt.must_succeed, tt.must_fail, tt.soak_failures);
  for (const auto &[name, tt] : t.tools)
    if (tt.started_after_failure)
      std::printf("%s: %" PRIu64
                  " failed runs where the PSX had taken the whole 'X' and started the program\n",
                  name.c_str(), tt.started_after_failure);
  for (const auto &[name, tt] : t.tools)
    if (tt.stray_in_range)
      std::printf("%s: %" PRIu64
                  " failed runs left bytes in their range that are neither old nor new\n",
                  name.c_str(), tt.stray_in_range);
  for (const std::string &n : t.notes) std::printf("note: %s\n", n.c_str());
  std::printf("soak failures: %" PRIu64 "\n", t.soak_failures);
  if (made_work && t.soak_failures == 0 && !o.keep)
    std::filesystem::remove_all(o.work);
  else
    std::printf("run directories of the failures are kept in %s\n", o.work.c_str());
  return t.soak_failures ? 1 : 0;
}
