// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink get: PSX memory to a file, written as dumpram writes it: in
// full, or not at all.
#include <cstdio>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "job_blocks.h"
#include "output_file.h"

job_result get_job(job_context &ctx, uint32_t address, uint32_t size, const std::string &path) {
  const bool to_stdout = path == "-";
  ctx.result.add("address", hex_address(address)).add("size", static_cast<int64_t>(size));
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;

  output_file out;
  if (!to_stdout && !out.open(path.c_str())) {
    ctx.problem("Cannot open file [%s].\n", path.c_str());
    cart_query_mode();
    return job_result::file_failed;
  }
  job_result got = read_range(ctx, address, size, [&](const uint8_t *data, size_t length) {
    bool written =
        to_stdout ? std::fwrite(data, 1, length, stdout) == length : out.write(data, length);
    if (!written) ctx.problem("Cannot write %s.\n", to_stdout ? "standard output" : path.c_str());
    return written;
  });
  if (got == job_result::link_failed) return got;  // out drops what it holds
  if (got == job_result::done) {
    bool kept = to_stdout ? std::fflush(stdout) == 0 : out.commit();
    if (!kept) {
      ctx.problem("Cannot write %s.\n", to_stdout ? "standard output" : path.c_str());
      got = job_result::file_failed;
    }
  }
  cart_query_mode();
  if (got == job_result::done && !to_stdout)
    ctx.say("Saved %u bytes from %s to %s.\n", size, hex_address(address).c_str(), path.c_str());
  return got;
}
