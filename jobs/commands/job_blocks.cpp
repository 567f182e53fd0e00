// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_blocks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "block_transfer.h"
#include "cartlink.h"
#include "cartlink_jobs.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"

namespace {

// The outcome of one block's tries, reported: failed tries with the block's
// address, and a message when the block never got through.
job_result settle(job_context &ctx, const block_tries &tries, uint32_t address, const char *verb) {
  // Noted before the result is looked at, so a block that got through after some failed tries is
  // recorded too.
  if (tries.failed_tries > 0) ctx.note_failed_tries(address, tries.failed_tries);
  if (tries.result < 0) {
    ctx.link_problem("The link broke off while %s the block at %s", verb,
                     hex_address(address).c_str());
    return job_result::link_failed;
  }
  if (tries.result > 0) {
    ctx.problem("Too many checksum errors at %s.\n", hex_address(address).c_str());
    return job_result::checksum_errors;
  }
  return job_result::done;
}

// One block of length bytes written at address, with its tries.
job_result send_block(job_context &ctx, const uint8_t *block, int16_t length, uint32_t address) {
  // Each try sends the same bytes to the same address, so a repeat overwrites what a failed one
  // left.
  block_tries tries =
      try_block(BLOCK_TRIES, [&] { return cart_write_memory(block, length, address); });
  return settle(ctx, tries, address, "sending");
}

}  // namespace

// Wraps send_blocks in a progress display of its own. progress_end is reached only on success; a
// failure returns with the result of the block that failed.
job_result send_range(job_context &ctx, const uint8_t *data, size_t size, uint32_t address) {
  progress_start(size);
  if (job_result r = send_blocks(ctx, data, size, address); r != job_result::done) return r;
  progress_end();
  return job_result::done;
}

job_result send_blocks(job_context &ctx, const uint8_t *data, size_t size, uint32_t address) {
  static const uint8_t zeros[BLOCK_SIZE] = {};
  const block_plan plan(data != nullptr ? data : zeros, data != nullptr ? size : 0, address);
  for (size_t done = 0; done < size;) {
    int16_t length = static_cast<int16_t>(size - done < BLOCK_SIZE ? size - done : BLOCK_SIZE);
    const uint8_t *block = data != nullptr ? data + done : zeros;
    if (job_result r = send_block(ctx, block, length, address); r != job_result::done) return r;
    done += static_cast<size_t>(length);
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  return job_result::done;
}

namespace {

// Blocks read ahead from a stream of known length before they are sent:
// the link may then send them together (block_plan).
constexpr size_t STREAM_BLOCKS_AHEAD = 32;

// A stream whose length is known (a regular file, or one read ahead whole)
// reads no more than what is there: its blocks are taken a few at a time
// and sent in order, so that a block the source refuses (a read error, a
// byte past what may be written) still ends the job right after the blocks
// before it, as one at a time.
job_result send_known_stream(job_context &ctx, const block_source &source, uint32_t address,
                             uint64_t *sent) {
  uint8_t chunk[STREAM_BLOCKS_AHEAD * BLOCK_SIZE];
  for (bool ended = false; !ended;) {
    size_t filled = 0;
    job_result refused = job_result::done;
    for (size_t i = 0; i < STREAM_BLOCKS_AHEAD && !ended; ++i) {
      size_t got = 0;
      if (job_result r = source(chunk + filled, BLOCK_SIZE, &got); r != job_result::done) {
        refused = r;
        break;
      }
      filled += got;
      ended = got < BLOCK_SIZE;  // the stream's end
    }
    const block_plan plan(chunk, filled, address);
    for (size_t at = 0; at < filled;) {
      const size_t length = filled - at < BLOCK_SIZE ? filled - at : BLOCK_SIZE;
      if (job_result r = send_block(ctx, chunk + at, static_cast<int16_t>(length), address);
          r != job_result::done)
        return r;
      at += length;
      *sent += length;
      address += static_cast<uint32_t>(length);
      progress_add(static_cast<uint32_t>(length));
    }
    if (refused != job_result::done) return refused;
  }
  return job_result::done;
}

}  // namespace

job_result send_stream(job_context &ctx, const block_source &source, uint32_t address,
                       std::optional<uint64_t> total, uint64_t *sent) {
  uint8_t block[BLOCK_SIZE];
  *sent = 0;
  progress_start(total);
  if (total) {
    if (job_result r = send_known_stream(ctx, source, address, sent); r != job_result::done)
      return r;
    progress_end();
    return job_result::done;
  }
  for (;;) {
    size_t got = 0;
    if (job_result r = source(block, sizeof block, &got); r != job_result::done) return r;
    if (got == 0) break;
    if (job_result r = send_block(ctx, block, static_cast<int16_t>(got), address);
        r != job_result::done)
      return r;
    *sent += got;
    address += static_cast<uint32_t>(got);
    progress_add(static_cast<uint32_t>(got));
  }
  progress_end();
  return job_result::done;
}

job_result read_range(job_context &ctx, uint32_t address, uint64_t size, const block_sink &sink) {
  uint8_t block[BLOCK_SIZE];
  const block_plan plan(address, size);
  progress_start(size);
  while (size > 0) {
    int16_t length = static_cast<int16_t>(size < BLOCK_SIZE ? size : BLOCK_SIZE);
    block_tries tries =
        try_block(BLOCK_TRIES, [&] { return cart_read_memory(block, length, address); });
    if (job_result r = settle(ctx, tries, address, "reading"); r != job_result::done) return r;
    if (!sink(block, static_cast<size_t>(length))) return job_result::file_failed;
    size -= static_cast<uint64_t>(length);
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  progress_end();
  return job_result::done;
}

// Works in two steps: the cartridge copies its ROM into the staging area in PSX memory, then that
// area is read like any other range.
job_result read_whole_rom(job_context &ctx, std::vector<uint8_t> &rom) {
  bool refused = false;
  int16_t copied = run_rom_command(rom_command::copy_to_ram, &refused);
  // A negative result means the link broke; a refusal is an answer from the cartridge, told apart
  // by the flag.
  if (copied < 0) {
    ctx.link_problem("The link broke off while the cartridge copied its ROM");
    return job_result::link_failed;
  }
  if (refused) {
    ctx.problem("The cartridge refused to copy its ROM (%d).\n", copied);
    return job_result::rom_command_failed;
  }
  // Emptied only after the copy worked, so an earlier failure leaves rom unchanged, while a failed
  // read leaves it holding the blocks read so far.
  rom.clear();
  rom.reserve(ROM_IMAGE_SIZE);
  return read_range(ctx, ROM_STAGING_ADDR, ROM_IMAGE_SIZE, [&](const uint8_t *data, size_t size) {
    rom.insert(rom.end(), data, data + size);
    return true;
  });
}

std::string stdout_data_failure(bool rom, int error) {
  return std::string(rom ? "Cannot write the ROM to standard output: "
                         : "Cannot write standard output: ") +
         std::strerror(error) + ".\n";
}

job_result save_memory(job_context &ctx, uint32_t address, uint32_t size, output_file *out,
                       const std::string &path) {
  const bool to_stdout = out == nullptr;
  // The reason, taken before the message's own writes can change errno.
  auto cannot_write = [&](int error) {
    if (to_stdout)
      ctx.problem("%s", stdout_data_failure(false, error).c_str());
    else
      ctx.problem("Cannot write %s: %s.\n", path.c_str(), std::strerror(error));
    ctx.stdout_failure_said = to_stdout;
  };
  job_result got = read_range(ctx, address, size, [&](const uint8_t *data, size_t length) {
    errno = 0;
    bool written =
        to_stdout ? std::fwrite(data, 1, length, stdout) == length : out->write(data, length);
    if (!written) cannot_write(to_stdout ? (errno != 0 ? errno : EIO) : out->error());
    return written;
  });
  if (got == job_result::link_failed) return got;  // out drops what it holds
  if (got == job_result::done) {
    errno = 0;
    bool kept = to_stdout ? std::fflush(stdout) == 0 && !std::ferror(stdout) : out->commit();
    if (!kept) {
      cannot_write(to_stdout ? (errno != 0 ? errno : EIO) : out->error());
      got = job_result::file_failed;
    }
  }
  return got;
}
