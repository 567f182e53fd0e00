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
  version_record record;
  if (!read_version_record(ctx, &record)) {
    ctx.link_problem("The link broke off while the cartridge sent its version record");
    return job_result::link_failed;
  }
  if (!ctx.json) {
    std::printf("mode:    0x%02x (%s)\n", mode, mode_meaning(mode));
    std::printf(
        "version: %s \"%s\"\n", record.leading.c_str(),
        escaped(reinterpret_cast<const uint8_t *>(record.text.data()), record.text.size()).c_str());
  }
  return job_result::done;
}
