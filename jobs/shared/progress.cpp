// SPDX-License-Identifier: GPL-2.0-or-later
#include "progress.h"

#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

// ---- the terminal's width ----
// A line never reaches the last column: a terminal wraps there (or waits to
// wrap at the next byte), and a wrapped line can no longer be erased in
// place. Too narrow, and no line is drawn.

constexpr unsigned NARROWEST = 10;  // columns a line needs at least
// The width of a terminal that tells none (a pty with no size, a serial
// console) and has no COLUMNS either, as other tools take it.
constexpr unsigned USUAL_COLUMNS = 80;

volatile std::sig_atomic_t resized = 0;  // SIGWINCH since the last draw

// Columns the line may take: the terminal's width less one, or COLUMNS' when
// the terminal tells none, else 80's; 0 when the width is too small. Safe in
// a signal handler (getenv and ioctl only).
unsigned room_for_line() {
  winsize size{};
  unsigned columns = 0;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    columns = size.ws_col;
  } else if (const char *text = std::getenv("COLUMNS")) {
    for (; *text >= '0' && *text <= '9' && columns < 10000; ++text)
      columns = columns * 10 + static_cast<unsigned>(*text - '0');
    if (*text != '\0') columns = 0;
  }
  if (columns == 0) columns = USUAL_COLUMNS;
  return columns >= NARROWEST ? columns - 1 : 0;
}

void on_resize(int);

// A resized window redraws the line in its new width; installed once a line
// is first shown.
void watch_resizing() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  struct sigaction action = {};
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
}

// "m:ss", or "h:mm:ss" from an hour on.
void format_duration(char *buffer, size_t size, unsigned long seconds) {
  if (seconds >= 3600)
    std::snprintf(buffer, size, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buffer, size, "%lu:%02lu", seconds / 60, seconds % 60);
}

void draw() {
  resized = 0;
  transfer.drawn = now_seconds();
  const std::string text = format_progress(transfer.done, transfer.total,
                                           transfer.drawn - transfer.started, room_for_line());
  if (text.empty()) {  // no room: the line goes, and comes back in a wider window
    progress_clear();
    return;
  }
  const std::string line = "\r" + text + "\x1b[K";
  std::fputs(line.c_str(), stderr);  // stderr is unbuffered: one write for the line
  transfer.shown = true;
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
  // Too wide for the window: only the erasing is written.
  if (n - 1 > room_for_line()) n = append(line, 0, "\r");
  n = append(line, n, "\x1b[K");
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line, n);
}

void on_wait_tick(int) {
  int saved = errno;
  wait_seconds = wait_seconds + 1;
  draw_wait();
  errno = saved;
}

// A wait's line is redrawn at once; a transfer's at its next block, outside
// the handler.
void on_resize(int) {
  int saved = errno;
  resized = 1;
  if (wait_what != nullptr) draw_wait();
  errno = saved;
}

void set_tick(long seconds) {
  itimerval timer = {};
  timer.it_interval.tv_sec = seconds;
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

std::string format_progress(uint64_t done, std::optional<uint64_t> total, double seconds,
                            size_t width) {
  const std::string counts = total ? std::to_string(done) + " of " + std::to_string(*total) +
                                         (*total == 1 ? " byte" : " bytes")
                                   : std::to_string(done) + (done == 1 ? " byte" : " bytes");
  std::string percent, rate, left;
  // A transfer of nothing is complete from the start.
  if (total) percent = std::to_string(done >= *total ? 100 : done * 100 / *total) + "%";
  if (done > 0 && seconds > 0) {
    const double per_second = static_cast<double>(done) / seconds;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB/s", per_second / 1024);
    rate = text;
    if (total) {
      uint64_t left_bytes = done >= *total ? 0 : *total - done;
      format_duration(
          text, sizeof text,
          static_cast<unsigned long>(static_cast<double>(left_bytes) / per_second + 0.5));
      left = std::string(text) + " left";
    }
  }
  // From the whole line to the barest: what matters most stays longest.
  const std::string forms[][4] = {
      {counts, percent, rate, left}, {counts, percent, left, ""}, {counts, percent, "", ""},
      {percent, left, "", ""},       {percent, "", "", ""},
  };
  for (const auto &parts : forms) {
    std::string text;
    for (const std::string &part : parts)
      if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
    if (!text.empty() && text.size() <= width) return text;
  }
  return "";
}

namespace {

progress_relay *relay = nullptr;

// The relay, when the line goes there; nullptr when it is drawn here. A
// relay gets the events even for a quiet or JSON run: its client asked for
// them and decides what to draw (a script's progress bar beside --json).
progress_relay *relayed() { return relay; }

}  // namespace

void progress_off() { lines_off = true; }

void set_progress_relay(progress_relay *to) {
  relay = to;
  lines_off = false;
}

void progress_start(std::optional<uint64_t> total) {
  if (relay) {
    if (relayed()) relay->start(total);
    return;
  }
  progress_end();
  if (!on_terminal()) return;
  watch_resizing();
  transfer = transfer_state{};
  transfer.active = true;
  transfer.total = total;
  transfer.started = now_seconds();
  draw();
}

void progress_add(uint32_t bytes) {
  if (relay) {
    if (relayed()) relay->add(bytes);
    return;
  }
  if (!transfer.active) return;
  transfer.done += bytes;
  // One clock read per block, not per byte.
  if (!transfer.shown || resized || now_seconds() - transfer.drawn >= REDRAW_SECONDS) draw();
}

void progress_clear() {
  if (relay) {
    if (relayed()) relay->clear();
    return;
  }
  if (!transfer.shown) return;
  std::fputs(CLEAR_LINE, stderr);
  transfer.shown = false;
}

void progress_end() {
  if (relay) {
    if (relayed()) relay->end();
    return;
  }
  progress_clear();
  transfer.active = false;
}

void wait_progress_start(const char *what) {
  if (relay) {
    if (relayed()) relay->wait_start(what);
    return;
  }
  if (!on_terminal()) return;
  watch_resizing();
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
  if (relay) {
    if (relayed()) relay->wait_end();
    return;
  }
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
