// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink run: a PS-X EXE or a MIPS ELF executable, checked in full before
// the first block goes out, loaded and started.
#include <cstdio>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "interrupt.h"
#include "job_blocks.h"
#include "load_image.h"
#include "whole_file.h"

namespace {

// No program for the PSX is larger than its RAM; an ELF file may carry
// symbols and debug sections beside it.
constexpr uint64_t LARGEST_PROGRAM_FILE = 64u << 20;

}  // namespace

job_result run_job(job_context &ctx, const std::string &path, bool force) {
  ctx.result.add_nulls({"format", "address", "size", "entry", "mode", "mode_name"});
  std::vector<uint8_t> file;
  if (whole_file_status s = read_whole_file(path, LARGEST_PROGRAM_FILE, file);
      s != whole_file_status::read) {
    ctx.problem("%s\n", whole_file_problem(s, path, LARGEST_PROGRAM_FILE).c_str());
    return job_result::file_failed;
  }
  load_image image;
  std::string problem;
  if (!make_load_image(file, image, problem)) {
    ctx.problem("Cannot run %s: %s.\n", path.c_str(), problem.c_str());
    return job_result::bad_input;
  }
  problem = load_range_problem(image.address, image.bytes.size(), force);
  if (!problem.empty()) {
    ctx.problem("Cannot run %s: %s.\n", path.c_str(), problem.c_str());
    return job_result::bad_input;
  }
  ctx.result.add("format", image.kind)
      .add("address", hex_address(image.address))
      .add("size", static_cast<int64_t>(image.bytes.size()))
      .add("entry", hex_address(image.entry));

  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  ctx.say("Loading %s (%s): %zu bytes at %s, start at %s.\n", path.c_str(), image.kind,
          image.bytes.size(), hex_address(image.address).c_str(), hex_address(image.entry).c_str());
  job_result sent = send_range(ctx, image.bytes.data(), image.bytes.size(), image.address);
  if (sent == job_result::checksum_errors) cart_query_mode();
  if (sent != job_result::done) return sent;
  // After a stop the PSX is not started.
  if (interrupted() || cart_execute(image.entry) < 0) {
    ctx.problem("The link broke off before the program could be started.\n");
    return job_result::link_failed;
  }
  ctx.say("Started.\n");
  return job_result::done;
}
