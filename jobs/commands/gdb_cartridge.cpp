// SPDX-License-Identifier: GPL-2.0-or-later
#include "gdb_cartridge.h"

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "escaped_text.h"
#include "job_blocks.h"
#include "psx_memory.h"

job_context gdb_cartridge::fresh() const {
  job_context ctx;
  ctx.quiet = base_.quiet;
  ctx.port = base_.port;
  ctx.port_text = base_.port_text;
  return ctx;
}

// Once woken the cartridge stays so until a command fails or the program
// is started: each read is then its block commands alone.
bool gdb_cartridge::wake(job_context &ctx) {
  if (!awake_) awake_ = wake_for(ctx, psx_side::game) == job_result::done;
  return awake_;
}

bool gdb_cartridge::read(uint32_t address, uint8_t *data, size_t size) {
  job_context ctx = fresh();
  if (!wake(ctx)) return false;
  size_t at = 0;
  const job_result r = read_range(ctx, address, size, [&](const uint8_t *block, size_t length) {
    std::copy(block, block + length, data + at);
    at += length;
    return true;
  });
  if (r == job_result::link_failed) awake_ = false;
  return r == job_result::done;
}

bool gdb_cartridge::write(uint32_t address, const uint8_t *data, size_t size, bool force) {
  job_context ctx = fresh();
  if (!base_.gdb_may_write) {
    ctx.problem("Cannot write %s at %s: memory writes need --allow write on this server.\n",
                byte_count(size).c_str(), hex_address(address).c_str());
    return false;
  }
  uint8_t mode = 0;
  awake_ = false;
  if (wake_for(ctx, psx_side::game, &mode) != job_result::done) return false;
  awake_ = true;
  const uint64_t end = static_cast<uint64_t>(address) + size;
  for (const auto &[from, length] : load_.ranges) {
    const std::string &problem = force ? load_.forced_problem : load_.problem;
    if (!problem.empty() && address < static_cast<uint64_t>(from) + length && end > from) {
      ctx.problem("Cannot load %s: %s.\n", load_.path.c_str(), problem.c_str());
      return false;
    }
  }
  if (!force) {
    const put_limit limit = first_refused_byte(address, mode == CART_MODE_REFLASH);
    if (size > limit.distance) {
      ctx.problem(
          "Cannot write %s at %s: the byte at %s would %s; monitor force on writes it all "
          "the same.\n",
          byte_count(size).c_str(), hex_address(address).c_str(),
          hex_address(static_cast<uint32_t>(address + limit.distance)).c_str(),
          limit.reason.c_str());
      return false;
    }
  }
  const job_result r = send_range(ctx, data, size, address);
  if (r == job_result::link_failed) awake_ = false;
  return r == job_result::done;
}

bool gdb_cartridge::start(uint32_t address) {
  job_context ctx = fresh();
  if (!base_.gdb_may_start) {
    ctx.problem("Cannot start the program at %s: continue needs --allow run on this server.\n",
                hex_address(address).c_str());
    return false;
  }
  awake_ = false;  // the mode changes with the program
  if (wake_for(ctx, psx_side::reflash) != job_result::done) {
    ctx.problem("Cannot start the program at %s.\n", hex_address(address).c_str());
    return false;
  }
  if (cart_execute(address) < 0) {
    ctx.link_problem("The link broke off before the program could be started");
    return false;
  }
  ctx.say("Started the program at %s.\n", hex_address(address).c_str());
  return true;
}

bool gdb_cartridge::status(std::string &text) {
  job_context ctx = fresh();
  uint8_t mode = 0;
  awake_ = false;
  if (wake_cartridge(ctx, &mode) != job_result::done) {
    text = "The cartridge does not answer (cartlink's messages say why).\n";
    return false;
  }
  version_record record;
  if (!read_version_record(ctx, &record)) {
    ctx.link_problem("The link broke off while the cartridge sent its version record");
    text = "The cartridge's version record did not come through.\n";
    return false;
  }
  char line[64];
  std::snprintf(line, sizeof line, "mode:    0x%02x (%s)\n", mode, mode_meaning(mode));
  text = line;
  text += "version: " + record.leading + " \"" +
          escaped(reinterpret_cast<const uint8_t *>(record.text.data()), record.text.size()) +
          "\"\n";
  return true;
}

bool gdb_cartridge::rom_backup(const std::string &path, std::string &text) {
  job_context ctx = fresh();
  awake_ = false;
  if (path == "-") {
    text = "The backup needs a file: standard output carries the session.\n";
    return false;
  }
  if (backups_here_only_ && path.find('/') != std::string::npos) {
    text = "Over a TCP port the backup goes to a file name in cartlink's folder, without '/'.\n";
    return false;
  }
  // The line that says it was saved is the monitor's reply, which GDB
  // shows; the job's own would show it twice. Problems still go to stderr.
  ctx.quiet = true;
  if (rom_backup_job(ctx, path, false) != job_result::done) {
    text = "The ROM was not saved (cartlink's messages say why).\n";
    return false;
  }
  text = "Saved the ROM to " + path + ".\n";
  return true;
}
