// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink put and get: a file to PSX memory, PSX memory to a file. A file
// is written as dumpram writes it: in full, or not at all.
#include <cerrno>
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
  int error = 0;
  if (whole_file_status s = read_whole_file(path, room, file, error);
      s != whole_file_status::read) {
    const char *name = path == "-" ? "Standard input" : path.c_str();
    // From 0xffffffff on there is one byte, not a range.
    if (s == whole_file_status::too_large && room == 1)
      ctx.problem("%s does not fit in the 1 byte at 0xffffffff.\n", name);
    else if (s == whole_file_status::too_large)
      ctx.problem("%s does not fit between %s and 0xffffffff.\n", name,
                  hex_address(address).c_str());
    else
      ctx.problem("%s\n", whole_file_problem(s, path, room, error).c_str());
    return s == whole_file_status::too_large ? job_result::bad_input : job_result::file_failed;
  }
  ctx.result.add("address", hex_address(address)).add("size", static_cast<int64_t>(file.size()));
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;
  job_result sent = send_range(ctx, file.data(), file.size(), address);
  if (sent == job_result::link_failed) return sent;
  cart_query_mode();
  if (sent == job_result::done)
    ctx.say("Wrote %s to %s.\n", byte_count(file.size()).c_str(), hex_address(address).c_str());
  return sent;
}

job_result get_job(job_context &ctx, uint32_t address, uint32_t size, const std::string &path) {
  const bool to_stdout = path == "-";
  ctx.result.add("address", hex_address(address)).add("size", static_cast<int64_t>(size));
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;

  output_file out;
  if (!to_stdout && !out.open(path.c_str())) {
    ctx.problem("Cannot open file [%s]: %s.\n", path.c_str(), std::strerror(out.error()));
    cart_query_mode();
    return job_result::file_failed;
  }
  // The reason, taken before the message's own writes can change errno.
  auto cannot_write = [&](int error) {
    ctx.problem("Cannot write %s: %s.\n", to_stdout ? "standard output" : path.c_str(),
                std::strerror(error));
    ctx.stdout_failure_said = to_stdout;
  };
  job_result got = read_range(ctx, address, size, [&](const uint8_t *data, size_t length) {
    errno = 0;
    bool written =
        to_stdout ? std::fwrite(data, 1, length, stdout) == length : out.write(data, length);
    if (!written) cannot_write(to_stdout ? (errno != 0 ? errno : EIO) : out.error());
    return written;
  });
  if (got == job_result::link_failed) return got;  // out drops what it holds
  if (got == job_result::done) {
    errno = 0;
    bool kept = to_stdout ? std::fflush(stdout) == 0 && !std::ferror(stdout) : out.commit();
    if (!kept) {
      cannot_write(to_stdout ? (errno != 0 ? errno : EIO) : out.error());
      got = job_result::file_failed;
    }
  }
  cart_query_mode();
  if (got == job_result::done && !to_stdout)
    ctx.say("Saved %s from %s to %s.\n", byte_count(size).c_str(), hex_address(address).c_str(),
            path.c_str());
  return got;
}
