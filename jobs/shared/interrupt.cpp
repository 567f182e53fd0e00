// SPDX-License-Identifier: GPL-2.0-or-later
#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "cartlink.h"
#include "progress.h"

namespace {

volatile std::sig_atomic_t caught_signal = 0;
bool rom_programming_cut_short = false;

// Whether 'U' went out first or the link dropped first.
enum rom_phase { before_programming, programming, dropped };
std::atomic<int> phase{before_programming};

void on_stop_signal(int signal) {
  caught_signal = signal;
  link_request_stop();
}

}  // namespace

void install_interrupt_handlers() { install_stop_handler(on_stop_signal); }

void install_stop_handler(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = 0;  // no SA_RESTART: a blocked system call returns at once
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal or the ssh session went away; but a tool started under
  // nohup (SIGHUP ignored) is meant to outlive its session.
  struct sigaction hangup = {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &action, nullptr);
  // A reader that went away (`| head`) makes a write fail with EPIPE, which
  // the job handles as any failed write, instead of killing the tool.
  std::signal(SIGPIPE, SIG_IGN);
}

int interrupt_signal() { return caught_signal; }

bool rom_programming_begins() {
  int expected = before_programming;
  if (phase.compare_exchange_strong(expected, programming) || expected == programming) return true;
  on_stop_signal(SIGHUP);
  return false;
}

bool stop_unless_rom_programming() {
  int expected = before_programming;
  return phase.compare_exchange_strong(expected, dropped) || expected == dropped;
}

bool rom_programming_begun() { return phase.load() == programming; }

void clear_interrupt() {
  caught_signal = 0;
  rom_programming_cut_short = false;
  phase.store(before_programming);
  link_clear_stop();
}

void note_rom_programming_cut_short() { rom_programming_cut_short = true; }

void report_link_failure(const char *message) {
  if (caught_signal == 0) std::fputs(message, stderr);
}

void report_file_failure(const char *format, const char *path) {
  if (caught_signal == 0) std::fprintf(stderr, format, path);
}

const char *interruption_message() {
  return rom_programming_cut_short ? "Interrupted.\n"
                                     "The cartridge may still be programming its ROM: keep it "
                                     "powered until it has finished.\n"
                                   : "Interrupted.\n";
}

int report_interruption(int16_t result) {
  int signal = caught_signal;
  if (signal == 0 || result == 0) return 0;
  progress_end();
  std::fputs(interruption_message(), stderr);
  return 128 + signal;
}
