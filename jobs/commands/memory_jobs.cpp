// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink get: PSX memory to a file, written as dumpram writes it: in
// full, or not at all.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "job_blocks.h"
#include "output_file.h"
#include "standard_descriptors.h"

job_result get_job(job_context &ctx, uint32_t address, uint32_t size, const std::string &path) {
  const bool to_stdout = path == "-";
  ctx.result.add("address", hex_address(address))
      .add("size", static_cast<int64_t>(size))
      .add_nulls({"mode", "mode_name"});
  // The file is opened, its room reserved, before the cartridge is woken.
  // A standard output that was closed is /dev/null: the data would be lost.
  if (to_stdout && standard_descriptor_was_closed(STDOUT_FILENO)) {
    ctx.problem("%s", stdout_data_failure(false, EBADF).c_str());
    ctx.stdout_failure_said = true;
    return job_result::file_failed;
  }
  output_file out;
  if (!to_stdout && !out.open(path.c_str(), size)) {
    ctx.problem("Cannot write %s: %s.\n", path.c_str(), std::strerror(out.error()));
    return job_result::file_failed;
  }
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;
  job_result got = save_memory(ctx, address, size, to_stdout ? nullptr : &out, path);
  if (got == job_result::link_failed) return got;
  cart_query_mode();
  if (got == job_result::done && !to_stdout)
    ctx.say("Saved %s from %s to %s.\n", byte_count(size).c_str(), hex_address(address).c_str(),
            path.c_str());
  return got;
}
