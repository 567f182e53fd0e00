// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink run: a PS-X EXE or a MIPS ELF executable, checked in full before
// the first block goes out, loaded and started.
#include <cstdio>
#include <new>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "interrupt.h"
#include "job_blocks.h"
#include "load_image.h"
#include "progress.h"
#include "whole_file.h"

namespace {

// Replaces the nulls that load_and_start put in with what the checked image holds. The total is
// the caller's sum over the ranges, and "address" is that of the first range alone; the others are
// found in "ranges".
void add_result(job_context &ctx, const load_image &image, uint64_t total) {
  json_array ranges;
  for (const load_range &r : image.ranges)
    ranges.add_json(json_object()
                        .add("address", hex_address(r.address))
                        .add("size", r.size)
                        .add("zeros", r.bytes == nullptr)
                        .text());
  ctx.result.add("format", image.kind);
  // An image may have no ranges, and ranges[0] must not be touched then.
  if (image.ranges.empty())
    ctx.result.add_null("address");
  else
    ctx.result.add("address", hex_address(image.ranges[0].address));
  ctx.result.add("size", static_cast<int64_t>(total))
      .add("entry", hex_address(image.entry))
      .add_json("ranges", ranges.text())
      .add("bss_left", static_cast<int64_t>(image.bss_left));
  // A negative count stands for "does not apply" and is reported as null, which keeps it apart
  // from a real count of 0.
  if (image.trailing_bytes < 0)
    ctx.result.add_null("trailing_bytes");
  else
    ctx.result.add("trailing_bytes", image.trailing_bytes);
}

void say_what_is_sent(job_context &ctx, const std::string &path, const load_image &image,
                      uint64_t total) {
  const char *name = path.c_str();
  const std::string entry = hex_address(image.entry);
  if (image.ranges.empty()) {
    ctx.say("Loading %s (%s): nothing to send, start at %s.\n", name, image.kind, entry.c_str());
  } else if (image.ranges.size() == 1) {
    ctx.say("Loading %s (%s): %llu bytes at %s, start at %s.\n", name, image.kind,
            static_cast<unsigned long long>(total), hex_address(image.ranges[0].address).c_str(),
            entry.c_str());
  } else {
    ctx.say("Loading %s (%s): %llu bytes in %zu ranges, start at %s.\n", name, image.kind,
            static_cast<unsigned long long>(total), image.ranges.size(), entry.c_str());
    // The end address shown is the last byte of the range, hence the - 1: 0x800 bytes at
    // 0x80010000 end at 0x800107FF. A range with a null bytes pointer has no file data and is
    // marked as zeros.
    for (const load_range &r : image.ranges)
      ctx.say("  %s to %s: %u bytes%s\n", hex_address(r.address).c_str(),
              hex_address(r.address + r.size - 1).c_str(), static_cast<unsigned>(r.size),
              r.bytes == nullptr ? " of zeros (BSS)" : "");
  }
  for (const std::string &note : image.notes) ctx.say("%s\n", note.c_str());
}

// Builds the whole image and reports it before the cartridge is woken, so a bad or unreadable file
// ends the job with nothing sent. Only then are the ranges sent in order and the entry address
// started.
job_result load_and_start(job_context &ctx, const std::string &path, const load_options &options) {
  ctx.result
      .add_nulls({"format", "address", "size", "entry", "ranges", "bss_left", "trailing_bytes",
                  "mode", "mode_name"})
      .add_json("warnings", "[]");
  program_file file;
  if (!file.open(path)) {
    ctx.problem("%s\n",
                whole_file_problem(whole_file_status::cannot_open, path, 0, file.error()).c_str());
    return job_result::file_failed;
  }
  load_image image;
  std::string reason;
  // Only bad_file is explained by the reason text; a read error takes its words from the file
  // object.
  switch (make_load_image(file, options, image, reason)) {
    case load_problem::none:
      break;
    case load_problem::read_error:
      ctx.problem("%s\n",
                  whole_file_problem(whole_file_status::read_error, path, 0, file.error()).c_str());
      return job_result::file_failed;
    case load_problem::bad_file:
      ctx.problem("Cannot run %s: %s.\n", path.c_str(), reason.c_str());
      return job_result::bad_input;
  }
  uint64_t total = 0;
  // Ranges of zeros count too, since they go through send_blocks like the others and the progress
  // total must cover them.
  for (const load_range &r : image.ranges) total += r.size;
  // Added before the wake-up, so the result describes the image even when the cartridge does not
  // answer.
  add_result(ctx, image, total);
  json_array warnings;
  if (!image.not_for_r3000.empty()) {
    std::string what;
    const std::vector<std::string> &lacks = image.not_for_r3000;
    // Joins the list as prose: two items give "a and b", three give "a, b and c", because only the
    // last item fails i + 1 < size.
    for (size_t i = 0; i < lacks.size(); ++i)
      what += (i == 0 ? "" : i + 1 < lacks.size() ? ", " : " and ") + lacks[i];
    const std::string warning = "Warning: " + path +
                                " is built with what the PSX's R3000 (MIPS I) cannot run: " + what +
                                ".";
    // A warning does not stop the job: the program is still sent and started.
    ctx.tell("%s\n", warning.c_str());
    warnings.add_json(json_string(warning));
  }
  ctx.result.add_json("warnings", warnings.text());

  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  say_what_is_sent(ctx, path, image, total);
  progress_start(total);
  for (const load_range &r : image.ranges) {
    // For a range of zeros the data pointer passed on is null, so send_blocks has to accept that.
    job_result sent = send_blocks(ctx, r.bytes, r.size, r.address);
    // The reply to this query is not used, and the job still ends with checksum_errors. The
    // program is not started after any failed range, as it would be incomplete in memory.
    if (sent == job_result::checksum_errors) cart_query_mode();
    if (sent != job_result::done) return sent;
  }
  progress_end();
  // After a stop the PSX is not started.
  if (interrupted() || cart_execute(image.entry) < 0) {
    ctx.link_problem("The link broke off before the program could be started");
    return job_result::link_failed;
  }
  ctx.say("Started.\n");
  return job_result::done;
}

}  // namespace

// Turns running out of memory anywhere in the job into an ordinary file failure, so that
// std::bad_alloc does not reach the caller.
job_result run_job(job_context &ctx, const std::string &path, const load_options &options) {
  try {
    return load_and_start(ctx, path, options);
  } catch (const std::bad_alloc &) {
    ctx.problem("Cannot run %s: not enough memory to read it.\n", path.c_str());
    return job_result::file_failed;
  }
}
