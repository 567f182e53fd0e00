// SPDX-License-Identifier: GPL-2.0-or-later
// The lines that show what the link does, one per cartridge command: on
// stderr with -v (-vv adds the handshake figures), and in a log file with
// --log FILE or, for the classic tools, CARTLINK_LOG=FILE. Off, nothing is
// observed at all.
#pragma once

#include <string>

// Starts the lines: verbosity 0 (none on stderr), 1 or 2; a log file ("" for
// none) is appended to, each line with its date. Returns "" or why the log
// file cannot be written.
std::string start_link_log(int verbosity, const std::string &log_file);

// Stops the lines and closes the log file: the end of one job of a process
// that runs several (cartlink serve).
void end_link_log();

// For the classic tools: the log of CARTLINK_LOG when it is set and not
// empty; a file that cannot be written is one line on stderr, and the tool
// goes on without it.
void start_link_log_from_environment();
