// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink rom backup, verify and flash. Flashing is the one job that can
// leave the cartridge unusable, so it saves the ROM first, and reads the
// ROM back afterwards and compares it with the image.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "interrupt.h"
#include "job_blocks.h"
#include "output_file.h"
#include "rom_image.h"

namespace {

// Writes rom to path in full, or leaves path as it was.
job_result save_rom(job_context &ctx, const std::vector<uint8_t> &rom, const std::string &path) {
  output_file out;
  if (!out.open(path.c_str()) || !out.write(rom.data(), rom.size()) || !out.commit()) {
    ctx.problem("Cannot write the ROM to %s.\n", path.c_str());
    return job_result::file_failed;
  }
  return job_result::done;
}

// The ROM read through the staging area; the closing mode query follows a
// failure that left the link working.
job_result read_rom(job_context &ctx, std::vector<uint8_t> &rom) {
  ctx.say("Reading the ROM...\n");
  job_result r = read_whole_rom(ctx, rom);
  if (r != job_result::done && r != job_result::link_failed) cart_query_mode();
  return r;
}

// The image staged in PSX RAM and programmed by 'U'.
job_result program_rom(job_context &ctx, const std::vector<uint8_t> &padded) {
  ctx.say("Sending the image...\n");
  job_result sent = send_range(ctx, padded.data(), padded.size(), ROM_STAGING_ADDR);
  if (sent == job_result::checksum_errors) cart_query_mode();
  if (sent != job_result::done) return sent;
  ctx.say("Flashing...\n");
  bool refused = false;
  int16_t status = run_rom_command(rom_command::flash, &refused);
  if (status < 0) {
    ctx.link_problem("The link broke off while the cartridge programmed its ROM");
    return job_result::link_failed;
  }
  cart_query_mode();
  if (refused) {
    ctx.problem("The cartridge refused to program its ROM (%d).\n", status);
    return job_result::rom_command_failed;
  }
  if (status != 0) {
    ctx.problem("The cartridge reports that programming failed (status %d).\n", status);
    return job_result::rom_command_failed;
  }
  return job_result::done;
}

}  // namespace

job_result rom_backup_job(job_context &ctx, const std::string &path) {
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  std::vector<uint8_t> rom;
  if (job_result r = read_rom(ctx, rom); r != job_result::done) return r;
  cart_query_mode();
  if (job_result r = save_rom(ctx, rom, path); r != job_result::done) return r;
  ctx.result.add("backup", path);
  ctx.say("Saved the ROM to %s.\n", path.c_str());
  return job_result::done;
}

job_result rom_verify_job(job_context &ctx, const std::string &path) {
  std::vector<uint8_t> padded;
  if (job_result r = read_rom_image(ctx, path, false, false, padded); r != job_result::done)
    return r;
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  std::vector<uint8_t> rom;
  if (job_result r = read_rom(ctx, rom); r != job_result::done) return r;
  cart_query_mode();
  rom_difference d = compare_rom(rom, padded);
  add_difference(ctx, d);
  if (d.differs) {
    ctx.problem("The ROM differs from %s: first at offset 0x%05x, %u bytes in all.\n", path.c_str(),
                d.first, d.count);
    return job_result::verify_failed;
  }
  ctx.say("The ROM holds %s.\n", path.c_str());
  return job_result::done;
}

job_result rom_flash_job(job_context &ctx, const std::string &path,
                         const rom_flash_options &options) {
  std::vector<uint8_t> padded;
  if (job_result r = read_rom_image(ctx, path, true, options.force, padded); r != job_result::done)
    return r;
  const std::string backup = options.no_backup         ? ""
                             : !options.backup.empty() ? options.backup
                                                       : new_backup_name(path);
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;

  // The ROM as it is now: saved unless told not to, and compared with the
  // image either way, so that a flash that would change nothing is skipped.
  std::vector<uint8_t> before;
  if (job_result r = read_rom(ctx, before); r != job_result::done) return r;
  if (backup.empty()) {
    ctx.result.add_null("backup");
  } else {
    if (job_result r = save_rom(ctx, before, backup); r != job_result::done) {
      cart_query_mode();
      return r;
    }
    ctx.result.add("backup", backup);
    ctx.say("Saved the ROM as it was to %s.\n", backup.c_str());
  }
  if (!compare_rom(before, padded).differs) {
    cart_query_mode();
    ctx.result.add("flashed", false).add("verified", true);
    add_difference(ctx, rom_difference{});
    ctx.say("The ROM already holds %s: nothing to flash.\n", path.c_str());
    return job_result::done;
  }

  if (job_result r = program_rom(ctx, padded); r != job_result::done) return r;
  ctx.result.add("flashed", true);
  if (options.no_verify) {
    ctx.result.add("verified", false).add_null("matches").add_null("first_difference");
    ctx.say("Flashed %s (not read back: --no-verify).\n", path.c_str());
    return job_result::done;
  }

  std::vector<uint8_t> after;
  if (job_result r = read_rom(ctx, after); r != job_result::done) return r;
  cart_query_mode();
  ctx.result.add("verified", true);
  rom_difference d = compare_rom(after, padded);
  add_difference(ctx, d);
  if (d.differs) {
    ctx.problem("Verify failed: the ROM differs from %s at offset 0x%05x, %u bytes in all.\n",
                path.c_str(), d.first, d.count);
    if (backup.empty())
      ctx.problem("No backup was taken (--no-backup).\n");
    else
      ctx.problem("The ROM as it was is saved in %s.\n", backup.c_str());
    return job_result::verify_failed;
  }
  ctx.say("Flashed and verified %s.\n", path.c_str());
  return job_result::done;
}
