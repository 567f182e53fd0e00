// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink rom backup, verify and flash. Flashing is the one job that can
// leave the cartridge unusable, so it saves the ROM first, and reads the
// ROM back afterwards and compares it with the image; however it ends, it
// says what the ROM holds now and what to do.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "interrupt.h"
#include "job_blocks.h"
#include "output_file.h"
#include "progress.h"
#include "rom_image.h"
#include "standard_descriptors.h"

namespace {

// Where a ROM goes: "the ROM" (rom backup) or "the backup" (rom flash),
// and what to do when it cannot be written there.
struct rom_output {
  const char *what;
  const char *way_out;   // null: nothing to add
  const char *existing;  // before the name of a file that is there already
};

const rom_output ROM_FILE = {"the ROM", nullptr, ""};
const rom_output BACKUP_FILE = {"the backup", "use --backup FILE or --no-backup", "The backup "};

void report_write_failure(job_context &ctx, const output_file &out, const std::string &path,
                          const rom_output &kind) {
  ctx.problem("Cannot write %s to %s: %s%s%s.\n", kind.what, path.c_str(),
              std::strerror(out.error()), kind.way_out ? "; " : "",
              kind.way_out ? kind.way_out : "");
}

// A backup is never replaced without asking: a file that is there already
// (a regular file: a device or a FIFO keeps nothing) is refused, before the
// cartridge is woken, unless force.
bool refuse_existing(job_context &ctx, const std::string &path, const rom_output &kind,
                     bool force) {
  struct stat st;
  if (force || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ctx.problem("%s%s exists already: give another name, or --force to replace it.\n", kind.existing,
              path.c_str());
  return true;
}

// Opens path for a whole ROM, its room reserved, before the cartridge is
// woken.
bool open_for_rom(job_context &ctx, output_file &out, const std::string &path,
                  const rom_output &kind) {
  if (out.open(path.c_str(), ROM_IMAGE_SIZE)) return true;
  report_write_failure(ctx, out, path, kind);
  return false;
}

// Writes rom to out in full, or leaves its path as it was.
job_result save_rom(job_context &ctx, output_file &out, const std::vector<uint8_t> &rom,
                    const std::string &path, const rom_output &kind) {
  if (out.write(rom.data(), rom.size()) && out.commit()) return job_result::done;
  report_write_failure(ctx, out, path, kind);
  out.discard();
  return job_result::file_failed;
}

// The ROM read through the staging area; the closing mode query follows a
// failure that left the link working.
job_result read_rom(job_context &ctx, std::vector<uint8_t> &rom) {
  ctx.say("Reading the ROM...\n");
  job_result r = read_whole_rom(ctx, rom);
  if (r != job_result::done && r != job_result::link_failed) cart_query_mode();
  return r;
}

// The ROM read and compared with the image, the difference in the result.
job_result read_and_compare(job_context &ctx, const std::vector<uint8_t> &padded,
                            rom_difference &d) {
  std::vector<uint8_t> rom;
  if (job_result r = read_rom(ctx, rom); r != job_result::done) return r;
  cart_query_mode();
  d = compare_rom(rom, padded);
  add_difference(ctx, d);
  return job_result::done;
}

// What the ROM holds as a flash goes on.
enum class rom_state {
  unchanged,  // 'U' not sent, or refused
  unknown,    // 'U' sent; the ROM not yet read back and found to hold the image
  flashed,    // 'U' reported success and the ROM was not to be read back
  verified,   // read back, it holds the image
};

const char *rom_state_name(rom_state state) {
  switch (state) {
    case rom_state::unchanged:
      return "unchanged";
    case rom_state::unknown:
      return "unknown";
    case rom_state::flashed:
      return "flashed";
    case rom_state::verified:
      return "verified";
  }
  return "unknown";
}

// One flash, as far as it got.
struct flash_run {
  rom_state state = rom_state::unchanged;
  bool woken = false;             // the cartridge was spoken to
  std::string backup;             // the backup, once it is saved
  bool backup_is_no_rom = false;  // the backup is what --force must let through
  bool image_in_folder = true;    // the image can be named again (not a pipe)
  bool forced = false;            // --force was needed for the image
  uint32_t blocks_sent = 0;       // blocks sent to the staging area, every send counted
};

// The blocks of the image to send, as runs of whole blocks: every block,
// or with what the staging area is known to hold, the blocks that differ.
struct block_run {
  uint32_t offset;  // from the start of the image
  uint32_t size;
};

std::vector<block_run> blocks_to_send(const std::vector<uint8_t> &image,
                                      const std::vector<uint8_t> *staged) {
  std::vector<block_run> runs;
  for (uint32_t at = 0; at < image.size(); at += BLOCK_SIZE) {
    if (staged &&
        std::equal(image.begin() + at, image.begin() + at + BLOCK_SIZE, staged->begin() + at))
      continue;
    if (!runs.empty() && runs.back().offset + runs.back().size == at)
      runs.back().size += BLOCK_SIZE;
    else
      runs.push_back({at, static_cast<uint32_t>(BLOCK_SIZE)});
  }
  return runs;
}

// "0x52300-0x523ff, 0x60000-0x6ffff": the runs as ROM offsets.
std::string run_list(const std::vector<block_run> &runs) {
  std::string text;
  for (const block_run &run : runs) {
    char range[32];
    std::snprintf(range, sizeof range, "0x%05x-0x%05x", run.offset, run.offset + run.size - 1);
    text += (text.empty() ? "" : ", ") + std::string(range);
  }
  return text;
}

// The image staged in PSX RAM and programmed by 'U'. With staged (what the
// staging area is known to hold), only the blocks that differ are sent.
job_result program_rom(job_context &ctx, const std::vector<uint8_t> &padded,
                       const std::vector<uint8_t> *staged, flash_run &run) {
  const std::vector<block_run> runs = blocks_to_send(padded, staged);
  uint32_t bytes = 0;
  for (const block_run &r : runs) bytes += r.size;
  const uint32_t blocks = bytes / BLOCK_SIZE, total = ROM_IMAGE_SIZE / BLOCK_SIZE;
  if (blocks == total) {
    ctx.say("Sending the image...\n");
  } else {
    ctx.say("Sending %u of %u blocks (the rest already match).\n", blocks, total);
    if (ctx.verbose) ctx.say("Blocks sent: %s.\n", run_list(runs).c_str());
  }
  progress_start(bytes);
  for (const block_run &r : runs) {
    job_result sent =
        send_blocks(ctx, padded.data() + r.offset, r.size, ROM_STAGING_ADDR + r.offset);
    run.blocks_sent += r.size / BLOCK_SIZE;
    if (sent == job_result::checksum_errors) cart_query_mode();
    if (sent != job_result::done) return sent;
  }
  progress_end();
  ctx.say("Flashing...\n");
  const rom_state before = run.state;
  run.state = rom_state::unknown;
  bool refused = false;
  int16_t status = run_rom_command(rom_command::flash, &refused);
  if (status < 0 && !rom_programming_begun()) {
    run.state = rom_state::unchanged;  // stopped before 'U' went out
    return job_result::link_failed;
  }
  if (status < 0) {
    ctx.link_problem("The link broke off while the cartridge programmed its ROM");
    return job_result::link_failed;
  }
  cart_query_mode();
  if (refused) {
    run.state = before;  // a refused command is not begun
    ctx.problem("The cartridge refused to program its ROM (%d).\n", status);
    return job_result::rom_command_failed;
  }
  if (status != 0) {
    ctx.problem("The cartridge reports that programming failed (status %d).\n", status);
    return job_result::rom_command_failed;
  }
  return job_result::done;
}

// A word of a command line as a shell takes it back.
std::string shell_word(const std::string &word) {
  bool plain = !word.empty();
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("%+,-./:=@_", c) == nullptr)
      plain = false;
  if (plain) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The lines that end a flash that did not succeed: what the ROM holds and
// how to get a working one back.
std::string flash_ending(const job_context &ctx, const std::string &image, const flash_run &run) {
  if (run.state == rom_state::unchanged) return run.woken ? "The ROM was not changed.\n" : "";
  if (run.state != rom_state::unknown) return "";
  std::string options;
  if (ctx.port != 1) options += " -p " + std::to_string(ctx.port);
  if (run.backup.empty()) {
    const std::string head =
        "The ROM may be partly programmed, and no backup was taken. Keep the PSX on and the "
        "reflash tool running, and flash ";
    if (!run.image_in_folder) return head + "the image again.\n";
    if (run.forced) options += " --force";
    return head + "it again: cartlink rom flash" + options + " " + shell_word(image) + "\n";
  }
  if (run.backup_is_no_rom) options += " --force";
  return "The ROM may be partly programmed. Keep the PSX on and the reflash tool running, and "
         "run: cartlink rom flash" +
         options + " " + shell_word(run.backup) + "\n";
}

job_result flash_steps(job_context &ctx, const std::string &path, const rom_flash_options &options,
                       flash_run &run) {
  std::vector<uint8_t> padded;
  size_t image_size = 0;
  if (job_result r = read_rom_image(ctx, path, true, options.force, padded, &image_size);
      r != job_result::done)
    return r;
  const size_t padding = ROM_IMAGE_SIZE - image_size;
  ctx.result.add("padding", static_cast<int64_t>(padding));
  ctx.result.add("blocks_total", ROM_IMAGE_SIZE / BLOCK_SIZE);

  // Where the ROM as it is goes, opened before the cartridge is woken.
  run.image_in_folder = has_a_folder(path);
  run.forced = options.force && !not_a_rom_image(padded).empty();
  std::string backup = options.backup;
  if (!options.no_backup && backup.empty()) {
    if (run.image_in_folder) {
      backup = new_backup_name(path);
    } else {
      backup = new_backup_name("rom-backup");
      ctx.say("%s is not a file in a folder: the backup goes in the current directory.\n",
              path.c_str());
    }
  }
  output_file out;
  if (!options.backup.empty() && refuse_existing(ctx, backup, BACKUP_FILE, options.force))
    return job_result::file_failed;
  if (!backup.empty() && !open_for_rom(ctx, out, backup, BACKUP_FILE))
    return job_result::file_failed;

  run.woken = true;
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;

  // The ROM as it is now, compared with the image first: a flash that would
  // change nothing is skipped, and leaves no backup.
  // The staging area holds this read's bytes only while nothing has come
  // between: every block agreed on its first try, after this one 'B', and
  // the link carries nothing else before the image is sent.
  std::vector<uint8_t> before;
  const int retried_before = ctx.retried_blocks;
  if (job_result r = read_rom(ctx, before); r != job_result::done) return r;
  const bool staging_known = !options.full && ctx.retried_blocks == retried_before;
  if (!compare_rom(before, padded).differs) {
    cart_query_mode();
    out.discard();
    ctx.result.add("verified", true);
    add_difference(ctx, rom_difference{});
    ctx.say("The ROM already holds %s: nothing to flash.\n", path.c_str());
    return job_result::done;
  }
  if (ctx.keep_rom_before_flash) ctx.keep_rom_before_flash(before);
  if (!backup.empty()) {
    if (job_result r = save_rom(ctx, out, before, backup, BACKUP_FILE); r != job_result::done) {
      cart_query_mode();
      return r;
    }
    run.backup = backup;
    run.backup_is_no_rom = !not_a_rom_image(before).empty();
    ctx.tell("Saved the ROM as it was to %s.\n", backup.c_str());
  }

  // What a short image leaves of the ROM, said before it is programmed.
  if (padding > 0)
    ctx.say("The last %s of the ROM will be 0xFF.\n",
            padding % 1024 == 0 ? (std::to_string(padding / 1024) + " KiB").c_str()
                                : byte_count(padding).c_str());
  if (job_result r = program_rom(ctx, padded, staging_known ? &before : nullptr, run);
      r != job_result::done)
    return r;
  ctx.result.add("flashed", true);
  if (options.no_verify) {
    run.state = rom_state::flashed;
    ctx.say("Flashed %s (not read back: --no-verify).\n", path.c_str());
    return job_result::done;
  }

  rom_difference d;
  if (job_result r = read_and_compare(ctx, padded, d); r != job_result::done) return r;
  if (d.differs) {
    // The reflash tool still runs: the whole image once more, whatever the
    // staging area held, and a second 'U'.
    ctx.say(
        "The ROM read back differs from %s at offset 0x%05x, %s in all: sending the whole "
        "image again.\n",
        path.c_str(), d.first, byte_count(d.count).c_str());
    if (job_result r = program_rom(ctx, padded, nullptr, run); r != job_result::done) return r;
    if (job_result r = read_and_compare(ctx, padded, d); r != job_result::done) return r;
  }
  if (d.differs) {
    ctx.problem("Verify failed: the ROM differs from %s at offset 0x%05x, %s in all.\n",
                path.c_str(), d.first, byte_count(d.count).c_str());
    return job_result::verify_failed;
  }
  run.state = rom_state::verified;
  ctx.result.add("verified", true);
  ctx.say("Flashed and verified %s.\n", path.c_str());
  return job_result::done;
}

}  // namespace

// The ROM on standard output ("-"), which then carries nothing else.
job_result write_rom_to_stdout(job_context &ctx, const std::vector<uint8_t> &rom) {
  errno = 0;
  if (std::fwrite(rom.data(), 1, rom.size(), stdout) == rom.size() && std::fflush(stdout) == 0)
    return job_result::done;
  ctx.problem("%s", stdout_data_failure(true, errno != 0 ? errno : EIO).c_str());
  ctx.stdout_failure_said = true;
  return job_result::file_failed;
}

job_result rom_backup_job(job_context &ctx, const std::string &path, bool force) {
  ctx.result.add_nulls({"backup", "mode", "mode_name"});
  const bool to_stdout = path == "-";
  // A standard output that was closed is /dev/null: the ROM would be lost.
  if (to_stdout && standard_descriptor_was_closed(STDOUT_FILENO)) {
    ctx.problem("%s", stdout_data_failure(true, EBADF).c_str());
    ctx.stdout_failure_said = true;
    return job_result::file_failed;
  }
  output_file out;
  if (!to_stdout && refuse_existing(ctx, path, ROM_FILE, force)) return job_result::file_failed;
  if (!to_stdout && !open_for_rom(ctx, out, path, ROM_FILE)) return job_result::file_failed;
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  std::vector<uint8_t> rom;
  if (job_result r = read_rom(ctx, rom); r != job_result::done) return r;
  cart_query_mode();
  if (to_stdout) return write_rom_to_stdout(ctx, rom);
  if (job_result r = save_rom(ctx, out, rom, path, ROM_FILE); r != job_result::done) return r;
  ctx.result.add("backup", path);
  ctx.say("Saved the ROM to %s.\n", path.c_str());
  return job_result::done;
}

job_result rom_verify_job(job_context &ctx, const std::string &path) {
  ctx.result.add_nulls({"image", "image_size", "mode", "mode_name", "matches", "first_difference",
                        "differing_bytes"});
  std::vector<uint8_t> padded;
  if (job_result r = read_rom_image(ctx, path, false, false, padded); r != job_result::done)
    return r;
  if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
  rom_difference d;
  if (job_result r = read_and_compare(ctx, padded, d); r != job_result::done) return r;
  if (d.differs) {
    ctx.problem("The ROM differs from %s: first at offset 0x%05x, %s in all.\n", path.c_str(),
                d.first, byte_count(d.count).c_str());
    return job_result::verify_failed;
  }
  ctx.say("The ROM holds %s.\n", path.c_str());
  return job_result::done;
}

job_result rom_flash_job(job_context &ctx, const std::string &path,
                         const rom_flash_options &options) {
  ctx.result.add_nulls({"image", "image_size", "padding", "mode", "mode_name", "backup"})
      .add_nulls({"blocks_sent", "blocks_total"})
      .add("flashed", false)
      .add("verified", false)
      .add_nulls({"matches", "first_difference", "differing_bytes"});
  flash_run run;
  job_result r = flash_steps(ctx, path, options, run);
  ctx.rom_state = rom_state_name(run.state);
  ctx.result.add("rom_state", ctx.rom_state);
  if (run.woken) ctx.result.add("blocks_sent", run.blocks_sent);
  if (run.backup.empty())
    ctx.result.add_null("backup");
  else
    ctx.result.add("backup", run.backup);
  if (r != job_result::done) ctx.ending = flash_ending(ctx, path, run);
  return r;
}
