// SPDX-License-Identifier: GPL-2.0-or-later
// How a classic job ends while the cartridge still listens: the input file
// closed, then the mode query that every tool ends its talk with, then the
// job's code (job_result.h).
#pragma once

#include <cstdint>

#include "input_file.h"

int16_t end_job(int16_t code);
int16_t end_job(input_file &file, int16_t code);

// The same when the input cannot be read, after "Read error.\n" (left out
// when a stop cut the read short: that is no fault of the file).
int16_t give_up_on_unreadable(input_file &file, int16_t code);
