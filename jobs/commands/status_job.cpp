// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink status: which program answers on the PSX side, and the
// cartridge's version record.
#include <cstdio>
#include <cstring>
#include <string>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "escaped_text.h"

job_result status_job(job_context &ctx) {
  ctx.result.add_nulls({"mode", "mode_name", "version", "version_text"});
  uint8_t mode = 0;
  if (job_result r = wake_cartridge(ctx, &mode); r != job_result::done) return r;
  // Kept whatever fails later.
  ctx.result.add("mode", static_cast<int>(mode)).add("mode_name", mode_name(mode));
  uint8_t record[4 + 256];
  bool damaged = false;
  int16_t length = cart_read_version_ex(record, sizeof record, &damaged);
  if (length < 0 || damaged) {
    ctx.link_problem("The link broke off while the cartridge sent its version record");
    return job_result::link_failed;
  }
  char leading[16];
  std::snprintf(leading, sizeof leading, "%02x%02x%02x%02x", record[0], record[1], record[2],
                record[3]);
  const std::string text(reinterpret_cast<const char *>(record + 4),
                         static_cast<size_t>(length - 4));

  ctx.result.add("version", leading).add("version_text", text);
  if (!ctx.json) {
    std::printf("mode:    0x%02x (%s)\n", mode, mode_meaning(mode));
    std::printf("version: %s \"%s\"\n", leading,
                escaped(record + 4, static_cast<size_t>(length - 4)).c_str());
  }
  return job_result::done;
}
