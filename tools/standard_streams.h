// SPDX-License-Identifier: GPL-2.0-or-later
// Descriptors 0, 1 and 2 at the start of a program. A program started with
// one of them closed (`2>&-`) would hand that number to the next file or
// socket it opens, and its messages would then go there: into the cable, the
// port device or a log file. Opening /dev/null on each closed one first
// keeps them taken.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (0 for
// reading, 1 and 2 for writing). False when one of them could not be
// filled; the program must then open nothing and end.
bool open_closed_standard_streams();
