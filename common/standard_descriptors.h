// SPDX-License-Identifier: GPL-2.0-or-later
// A program started with stdin, stdout or stderr closed would hand those
// numbers to the next file or socket it opens, and its messages would then
// land there (in a log file, or on the cable). Called first thing in main.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. False
// when one of them could not be filled; the caller should give up then
// (exit status 2 and no message: stderr may be the very descriptor missing).
bool open_missing_standard_descriptors();

// Whether descriptor fd (0 to 2) was closed when the program started and is
// /dev/null only since open_missing_standard_descriptors: data meant for
// it ("-" as the output file) would be lost without a word.
bool standard_descriptor_was_closed(int fd);
