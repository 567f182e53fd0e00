// SPDX-License-Identifier: GPL-2.0-or-later
// runexe's job: a PS-X EXE's body to its text address, then a jump to its
// initial program counter.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "exe_header.h"
#include "input_file.h"
#include "interrupt.h"
#include "job_end.h"
#include "job_result.h"
#include "jobs.h"
#include "progress.h"

namespace {

// Wakes the cartridge, insists on the reflash tool, takes two addresses from the file's header and
// streams everything after the header into PSX memory before cart_execute jumps to pc. The end of
// the file, not a size in the header, ends the body. An unopened file, a bad header or used-up
// tries leave through end_job, while link failures return directly.
constexpr long BODY_OFFSET = 0x800;
constexpr int BLOCK_TRIES = 100;  // a block that never gets through ends the job

int16_t read_error(input_file &file) { return give_up_on_unreadable(file, classic_code::failed); }

}  // namespace

int16_t run_exe(const char *path) {
  int checksum_errors = 0;
  if (cart_connect() != 0) {
    report_link_failure("Connection refused.\n");
    return classic_code::failed;
  }
  // A negative mode means the link failed, and any other mismatch means that another program runs
  // on the PSX.
  if (int16_t mode = cart_query_mode(); mode != CART_MODE_REFLASH) {
    if (mode >= 0)
      std::fputs("You should run QNL3 reflash tool on PSX side.\n", stderr);
    else
      report_link_failure("You should run QNL3 reflash tool on PSX side.\n");
    return classic_code::failed;
  }
  cart_connect();
  input_file file(path);
  if (!file.is_open()) {
    report_file_failure("Cannot open file [%s].\n", path);
    return end_job(classic_code::failed);
  }

  // A header too short to hold both addresses gives nothing to start.
  uint8_t header_bytes[EXE_HEADER_SIZE];
  // Only a negative count is a read error; a short file goes on to the header.ok check.
  long got = file.read(header_bytes, sizeof header_bytes);
  if (got < 0) return read_error(file);
  exe_header header = read_exe_header(header_bytes, static_cast<size_t>(got));
  if (!header.ok) {
    std::fprintf(stderr, "File %s cannot be a PS-X EXE.\n", path);
    return end_job(file, classic_code::failed);
  }
  uint32_t pc = header.pc;
  uint32_t address = header.text;
  // The header read may stop before 0x800, so the file is moved to the body explicitly.
  if (!file.skip_to(BODY_OFFSET)) return read_error(file);
  std::printf("text=%08lx\n", static_cast<unsigned long>(address));
  std::printf("pc=%08lx\n", static_cast<unsigned long>(pc));

  uint8_t block[BLOCK_SIZE];
  std::optional<uint64_t> file_size = file.regular_size();
  // A file of 0x1800 bytes gives a total of 0x1000. One of 0x800 bytes or fewer gives 0, as the
  // unsigned subtraction would wrap.
  progress_start(
      file_size ? std::optional<uint64_t>(*file_size > BODY_OFFSET ? *file_size - BODY_OFFSET : 0)
                : std::nullopt);
  for (;;) {
    long n = file.read(block, sizeof block);
    if (n < 0) return read_error(file);
    if (n == 0) break;
    int16_t length = static_cast<int16_t>(n);
    block_tries tries =
        try_block(BLOCK_TRIES, [&] { return cart_write_memory(block, length, address); });
    // Failed tries count even when the block got through later, so a successful run can still end
    // with the warning.
    checksum_errors += tries.failed_tries;
    if (tries.result < 0) {
      report_link_failure("Broken PIPE.\n");
      return classic_code::failed;
    }
    if (tries.result > 0) {
      std::fputs("Too many checksum errors!\n", stderr);
      return end_job(file, classic_code::failed);
    }
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  file.close();
  progress_end();

  // After a stop the PSX is not started.
  if (interrupted() || cart_execute(pc) < 0) {
    report_link_failure("Broken PIPE.\n");
    return classic_code::failed;
  }
  if (checksum_errors > 0)
    std::fprintf(stderr, "WARNNING:# of checksum err: %d\n", checksum_errors);
  else
    std::fputs("Done.\n", stderr);
  return classic_code::done;
}
