// SPDX-License-Identifier: GPL-2.0-or-later
// cartver's job: the cartridge's version record as one line.
#include <cstdio>
#include <cstring>

#include "cartlink.h"
#include "interrupt.h"
#include "job_end.h"
#include "job_result.h"
#include "jobs.h"

int16_t show_version() {
  uint8_t record[256];
  if (cart_connect() != 0) {
    report_link_failure("Connection refused.\n");
    return classic_code::failed;
  }
  // A record with a byte lost on the link is no version to show.
  bool damaged = false;
  if (cart_read_version_ex(record, sizeof record, &damaged) < 0 || damaged) {
    report_link_failure("Connection closed.\n");
    return classic_code::failed;
  }
  // The text ends at its zero byte, or at the end of the buffer.
  const char *text = reinterpret_cast<const char *>(record + 4);
  int text_length = static_cast<int>(strnlen(text, sizeof record - 4));
  std::printf("%02x%02x%02x%02x \"%.*s\"\n", record[0], record[1], record[2], record[3],
              text_length, text);
  return end_job(classic_code::done);
}
