// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a tool's run. The handler only
// asks the link to stop: every wait then fails at once, the job leaves through its own
// failure path (files removed or left untouched, the port left idle), and
// main reports the interruption instead of the job's failure.
#pragma once

#include <cstdint>

// Installs the handlers, without SA_RESTART, for SIGINT, SIGTERM and
// SIGHUP (unless SIGHUP is ignored, as under nohup), and ignores SIGPIPE: a
// write to a reader that has gone fails (EPIPE) and goes through the job's
// failure path.
void install_interrupt_handlers();

// The same for a program that handles the stop itself: handler in place of
// the link's stop (the ssh: client, which hands it to the far end).
void install_stop_handler(void (*handler)(int));

// The signal that stopped the run, or 0.
int interrupt_signal();

// True once a signal has asked the run to stop: no new command may start.
inline bool interrupted() { return interrupt_signal() != 0; }

// Notes that a stop cut short the wait for the end of 'U': the cartridge
// may still be programming its ROM.
void note_rom_programming_cut_short();

// The job's message for a failed exchange on the link, on stderr, unless
// the failure was a stop that a signal asked for.
void report_link_failure(const char *message);

// The job's message about its file (format with one "%s" for the path), on
// stderr, unless a signal asked for a stop: an open or a read of a FIFO
// that the signal cut short is no fault of the file.
void report_file_failure(const char *format, const char *path);

// For a job that cartlink serve runs, whose client can go away: a link that
// drops before 'U' is sent stops the job as SIGHUP does; once 'U' is sent
// the job runs to its end. The one decision is taken by whichever comes
// first.
//   rom_programming_begins: called just before 'U' goes out; false when the
//     link dropped first (the job is then stopped, as by SIGHUP).
//   stop_unless_rom_programming: called (from any thread) when the link
//     drops; true when the job is to be stopped, false once 'U' is out.
bool rom_programming_begins();
bool stop_unless_rom_programming();
// True once this job has sent 'U'.
bool rom_programming_begun();

// Forgets the stop of the last job: the start of the next job of a process
// that runs several (cartlink serve).
void clear_interrupt();

// What report_interruption prints: "Interrupted.\n", and the line about
// the cartridge's power when 'U' was under way.
const char *interruption_message();

// When a signal stopped a job that did not succeed: erases the progress
// line, prints "Interrupted.\n" (and, if 'U' was under way, that the
// cartridge must keep its power) on stderr and returns the exit status,
// 128 + the signal number. Returns 0 when there is nothing to report.
int report_interruption(int16_t result);
