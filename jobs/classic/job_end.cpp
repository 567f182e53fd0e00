// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_end.h"

#include <cstdio>

#include "cartlink.h"
#include "interrupt.h"
#include "progress.h"

// All the ways to end a job here lead to this one, which ignores the query's result and returns
// the caller's code unchanged.
int16_t end_job(int16_t code) {
  cart_query_mode();
  return code;
}

int16_t end_job(input_file &file, int16_t code) {
  file.close();
  return end_job(code);
}

int16_t give_up_on_unreadable(input_file &file, int16_t code) {
  progress_clear();
  if (!interrupted()) std::fputs("Read error.\n", stderr);
  return end_job(file, code);
}
