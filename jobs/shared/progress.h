// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line: while a transfer runs and stderr is a terminal, one line
// on stderr shows the bytes done of the total, the percentage, the rate and
// the time left, redrawn in place at most four times a second. The line
// fits the terminal's width (shortened as it must, redrawn when the window
// is resized) and never wraps; a terminal that tells no width is taken as
// COLUMNS wide, else 80; on a terminal too narrow it is not drawn. When stderr is not a terminal
// nothing is ever written, so the output stays as it is.
//
// The line must be gone before anything else is printed on either stream:
// call progress_clear() before any message printed while a transfer may be
// shown, and progress_end() when the transfer is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// From now on no line is shown at all, neither a transfer's nor a wait's,
// even on a terminal: for a run asked to be quiet or to print JSON.
void progress_off();

// Starts showing a transfer of total bytes (nullopt: the total is not known,
// as for a pipe; 0 is a transfer of nothing).
void progress_start(std::optional<uint64_t> total);

// Counts bytes that have gone through; redraws when the last draw is old.
void progress_add(uint32_t bytes);

// Erases the line if it is shown; it comes back at the next redraw.
void progress_clear();

// Erases the line and stops showing the transfer.
void progress_end();

// Shows what a wait without a limit is for ("Flashing") and, each second,
// the time it has taken so far, until wait_progress_end(). A timer signal
// redraws the line, since the wait itself cannot.
void wait_progress_start(const char *what);
void wait_progress_end();

// Where the line goes in place of this terminal: for a job that cartlink
// serve runs, the client, which draws it on its own. The calls above are
// handed on as they come, progress_off() or not: the client that asked for
// them decides what to show.
class progress_relay {
public:
  virtual ~progress_relay() = default;
  virtual void start(std::optional<uint64_t> total) = 0;
  virtual void add(uint32_t bytes) = 0;
  virtual void clear() = 0;
  virtual void end() = 0;
  virtual void wait_start(const char *what) = 0;
  virtual void wait_end() = 0;
};

// Hands the line to relay (nullptr: this terminal again), and undoes
// progress_off(): the start of the next job of a process that runs several.
void set_progress_relay(progress_relay *relay);

// The text of the line for done of total bytes after seconds (nullopt: not
// known), without the carriage return and the clearing around it, in at most
// width characters: the rate, then the time left, then the counts are left
// out where the whole line does not fit; "" when not even the percentage
// does.
std::string format_progress(uint64_t done, std::optional<uint64_t> total, double seconds,
                            size_t width = SIZE_MAX);
