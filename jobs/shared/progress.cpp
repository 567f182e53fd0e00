// SPDX-License-Identifier: GPL-2.0-or-later
#include "progress.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr double REDRAW_SECONDS = 0.25;
constexpr char CLEAR_LINE[] = "\r\x1b[K";  // back to the start, erase to the end

struct transfer_state {
  bool active = false;  // between progress_start and progress_end, on a terminal
  bool shown = false;   // the line is on the screen now
  std::optional<uint64_t> total;
  uint64_t done = 0;
  double started = 0;
  double drawn = 0;  // when the line was last drawn
};

transfer_state transfer;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool lines_off = false;  // progress_off()

bool on_terminal() { return !lines_off && isatty(STDERR_FILENO) == 1; }

// "m:ss", or "h:mm:ss" from an hour on.
void format_duration(char *buffer, size_t size, unsigned long seconds) {
  if (seconds >= 3600)
    std::snprintf(buffer, size, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buffer, size, "%lu:%02lu", seconds / 60, seconds % 60);
}

void draw() {
  char text[128];
  format_progress(text, sizeof text, transfer.done, transfer.total,
                  now_seconds() - transfer.started);
  char line[160];
  std::snprintf(line, sizeof line, "\r%s\x1b[K", text);
  std::fputs(line, stderr);  // stderr is unbuffered: one write for the line
  transfer.shown = true;
  transfer.drawn = now_seconds();
}

// ---- the line during a wait without a limit ----
// The wait is a loop inside the link, so a one-second timer redraws the line
// from its signal handler, with nothing but write().

const char *wait_what = nullptr;
volatile std::sig_atomic_t wait_seconds = 0;

size_t append(char *buffer, size_t at, const char *text) {
  while (*text != '\0') buffer[at++] = *text++;
  return at;
}

size_t append_number(char *buffer, size_t at, unsigned value, int min_digits) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < min_digits);
  while (n > 0) buffer[at++] = digits[--n];
  return at;
}

void draw_wait() {
  char line[96];
  unsigned seconds = static_cast<unsigned>(wait_seconds);
  size_t n = append(line, 0, "\r");
  n = append(line, n, wait_what);
  n = append(line, n, ": ");
  n = append_number(line, n, seconds / 60, 1);
  n = append(line, n, ":");
  n = append_number(line, n, seconds % 60, 2);
  n = append(line, n, "\x1b[K");
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line, n);
}

void on_wait_tick(int) {
  int saved = errno;
  wait_seconds = wait_seconds + 1;
  draw_wait();
  errno = saved;
}

void set_tick(long seconds) {
  itimerval timer = {};
  timer.it_interval.tv_sec = seconds;
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void format_progress(char *buffer, unsigned size, uint64_t done, std::optional<uint64_t> total,
                     double seconds) {
  int n;
  if (total) {
    // A transfer of nothing is complete from the start.
    uint64_t percent = done >= *total ? 100 : done * 100 / *total;
    n = std::snprintf(
        buffer, size, "%llu of %llu bytes, %llu%%", static_cast<unsigned long long>(done),
        static_cast<unsigned long long>(*total), static_cast<unsigned long long>(percent));
  } else {
    n = std::snprintf(buffer, size, "%llu bytes", static_cast<unsigned long long>(done));
  }
  if (n < 0 || static_cast<unsigned>(n) >= size || done == 0 || seconds <= 0) return;
  double rate = static_cast<double>(done) / seconds;
  int m = std::snprintf(buffer + n, size - n, ", %.1f KiB/s", rate / 1024);
  if (m < 0 || static_cast<unsigned>(n + m) >= size || !total) return;
  n += m;
  uint64_t left_bytes = done >= *total ? 0 : *total - done;
  char left[24];
  format_duration(left, sizeof left,
                  static_cast<unsigned long>(static_cast<double>(left_bytes) / rate + 0.5));
  std::snprintf(buffer + n, size - n, ", %s left", left);
}

void progress_off() { lines_off = true; }

void progress_start(std::optional<uint64_t> total) {
  progress_end();
  if (!on_terminal()) return;
  transfer = transfer_state{};
  transfer.active = true;
  transfer.total = total;
  transfer.started = now_seconds();
  draw();
}

void progress_add(uint32_t bytes) {
  if (!transfer.active) return;
  transfer.done += bytes;
  // One clock read per block, not per byte.
  if (!transfer.shown || now_seconds() - transfer.drawn >= REDRAW_SECONDS) draw();
}

void progress_clear() {
  if (!transfer.shown) return;
  std::fputs(CLEAR_LINE, stderr);
  transfer.shown = false;
}

void progress_end() {
  progress_clear();
  transfer.active = false;
}

void wait_progress_start(const char *what) {
  if (!on_terminal()) return;
  wait_what = what;
  wait_seconds = 0;
  struct sigaction action = {};
  action.sa_handler = on_wait_tick;
  action.sa_flags = SA_RESTART;  // the port's system calls carry on under the timer
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  draw_wait();
  set_tick(1);
}

void wait_progress_end() {
  if (wait_what == nullptr) return;
  set_tick(0);
  // A tick already on its way is dropped, so nothing is drawn after this.
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  wait_what = nullptr;
  std::fputs(CLEAR_LINE, stderr);
}
