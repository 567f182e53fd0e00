// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink put and get: a file to PSX memory, PSX memory to a file. A file
// is written as dumpram writes it: in full, or not at all.
#include <cstdio>
#include <cstring>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "job_blocks.h"
#include "output_file.h"
#include "whole_file.h"

namespace {

// Everything the PSX can address, from address 0.
constexpr uint64_t ADDRESS_SPACE = 0x100000000ull;

}  // namespace

job_result put_job(job_context &ctx, const std::string &path, uint32_t address) {
  std::vector<uint8_t> file;
  const uint64_t room = ADDRESS_SPACE - address;
  if (whole_file_status s = read_whole_file(path, room, file); s != whole_file_status::read) {
    if (s == whole_file_status::too_large)
      ctx.problem("%s does not fit between %s and 0xffffffff.\n",
                  path == "-" ? "Standard input" : path.c_str(), hex_address(address).c_str());
    else
      ctx.problem("%s\n", whole_file_problem(s, path, room).c_str());
    return s == whole_file_status::too_large ? job_result::bad_input : job_result::file_failed;
  }
  ctx.result.add("address", hex_address(address))
      .add("size", static_cast<int64_t>(file.size()))
      .add_nulls({"mode", "mode_name"});
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;
  job_result sent = send_range(ctx, file.data(), file.size(), address);
  if (sent == job_result::link_failed) return sent;
  cart_query_mode();
  if (sent == job_result::done)
    ctx.say("Wrote %zu bytes to %s.\n", file.size(), hex_address(address).c_str());
  return sent;
}

job_result get_job(job_context &ctx, uint32_t address, uint32_t size, const std::string &path) {
  const bool to_stdout = path == "-";
  ctx.result.add("address", hex_address(address))
      .add("size", static_cast<int64_t>(size))
      .add_nulls({"mode", "mode_name"});
  // The file is opened, its room reserved, before the cartridge is woken.
  output_file out;
  if (!to_stdout && !out.open(path.c_str(), size)) {
    ctx.problem("Cannot write %s: %s.\n", path.c_str(), std::strerror(out.error()));
    return job_result::file_failed;
  }
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;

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
