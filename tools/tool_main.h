// SPDX-License-Identifier: GPL-2.0-or-later
// What every tool's main does around its job: select the port, and turn the
// job's result into the closing line and the exit status.
#pragma once

#include <cstdint>

#include "front_end.h"

// What every main does first: opens /dev/null on descriptors 0-2 that are
// closed (or ends the program with status 1 when it cannot), then catches
// SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE for the job, and starts
// the log of CARTLINK_LOG when it is set (a CARTLINK_TRACE that is the log
// ends it with status 2).
void start_process();

// What a tool does with the file its first argument names.
enum class tool_file { read, written };

// start_process(), but the log after the command line: takes the command
// line and shows the usage text and exits with status 1 when words are
// missing; a CARTLINK_LOG that is the tool's file ends it with status 2.
command_line start_tool(int argc, char **argv, int minimum_words, int positional,
                        const tool_texts &texts, tool_file use);

// Makes LPTn the link's port. When LPTn does not exist (n outside 1 to 4) or
// could not be opened, says why on stderr; the job then finds no port and
// fails at its first connection.
void select_port(int16_t port);

// Ends the wire trace (CARTLINK_TRACE) and, when it could not be written
// completely, says so in one line on stderr. The exit status stays what the
// job made it.
void report_trace_end();

// After a signal stopped a job that failed, each of these prints
// "Interrupted.\n" instead and returns 128 + the signal number. Each then
// ends the trace (report_trace_end) and flushes stdout: when that fails (or an earlier write to it
// did) after a success, it prints "Write error.\n" and returns 1. Then it
// ends the log of CARTLINK_LOG: a line that did not reach it is said in one
// line ("CARTLINK_LOG: cannot write the log ...") and makes a success 1.

// "Done.\n" for 0, else "Failed.\n"; returns the exit status (0 or 1).
int report_result(int16_t result);

// "Done.\n" for 0, else "Failed.(%d)\n" with the result; returns the exit status.
int report_result_with_code(int16_t result);

// Nothing printed (the job has said it all); returns the exit status (0 or 1).
int exit_status(int16_t result);
