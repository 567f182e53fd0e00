// SPDX-License-Identifier: GPL-2.0-or-later
// The jobs of the cartlink command. Each prints its messages through ctx,
// adds its result fields to ctx.result and returns how it ended. The port
// has been selected before any of them runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job_context.h"
#include "load_image.h"

// The LPT1 to LPT4 entries and the ports the system lists; no cartridge
// is spoken to.
job_result ports_job(job_context &ctx);

// The mode byte and its meaning, and the version record.
job_result status_job(job_context &ctx);

// The checks of the port, from the kernel modules to the cartridge's
// version record, one line each; done only when the cartridge answered.
job_result doctor_job(job_context &ctx);

// A PS-X EXE or MIPS ELF executable loaded and started; needs the reflash
// tool. options.force allows a load over the reflash tool and an entry
// point outside the program; options.zero_bss sends zeros for its BSS.
job_result run_job(job_context &ctx, const std::string &path, const load_options &options);

// A file ("-": standard input) written to PSX memory at address, as it is
// read. force allows a write over the running reflash tool or into a RAM
// mirror past the first 2 MiB.
job_result put_job(job_context &ctx, const std::string &path, uint32_t address, bool force);

// size bytes of PSX memory at address to a file ("-": standard output).
job_result get_job(job_context &ctx, uint32_t address, uint32_t size, const std::string &path);

// The line of get or rom backup (rom) whose data did not all reach standard
// output: "Cannot write standard output: REASON.\n" or "Cannot write the ROM
// to standard output: REASON.\n".
std::string stdout_data_failure(bool rom, int error);

// The cartridge ROM saved to a file ("-": standard output); a file that is
// there already is replaced only with force.
job_result rom_backup_job(job_context &ctx, const std::string &path, bool force);

// The cartridge ROM compared with an image (padded with 0xFF to 512 KiB).
job_result rom_verify_job(job_context &ctx, const std::string &path);

struct rom_flash_options {
  std::string backup;  // where the ROM as it was goes; empty: a new file next to the image
  bool no_backup = false;
  bool no_verify = false;
  bool full = false;  // every block sent, not only those that differ from the ROM as read
  // An image that is all 0xFF, a PS-X EXE, an ELF file or has no boot
  // header; a --backup file that is there already, replaced.
  bool force = false;
};

// The ROM saved, programmed from the image unless it holds it already, and
// read back and compared.
job_result rom_flash_job(job_context &ctx, const std::string &path,
                         const rom_flash_options &options);

// What an image holds (path), or with an empty path the cartridge's ROM
// read through the staging area: the size used, the boot headers, CRC-32
// and SHA-256 of the bytes as given and padded to 512 KiB.
job_result rom_info_job(job_context &ctx, const std::string &path);

// How the last flash that cartlink serve ran here ended (flash_record.h).
job_result rom_last_job(job_context &ctx);

// The symbol a program's console goes by (share/cartlink/cartlink_console.h).
inline constexpr const char *CONSOLE_SYMBOL = "cartlink_console";

// Memory saved to a file once the program has exited (--get).
struct memory_get {
  uint32_t address = 0;
  uint32_t size = 0;
  std::string path;
};

struct console_options {
  std::string elf;                // the console found by its symbol in this ELF file,
  std::optional<uint32_t> at;     // or at this address
  std::optional<double> timeout;  // seconds; none: until the program exits or a signal
  std::vector<memory_get> gets;
};

// Follows a running program's console: prints its output on stdout as it
// comes and ends when the program exits, with its exit code in
// ctx.exit_status (the low 8 bits), then saves options.gets; timed_out
// after options.timeout.
job_result console_job(job_context &ctx, const console_options &options);

// run_job, then console_job on the program loaded (its ELF symbol unless
// options.at gives the address); every file is checked first.
job_result run_console_job(job_context &ctx, const std::string &path, const load_options &load,
                           const console_options &options);

struct gdb_options {
  std::string elf;     // symbols and entry point; empty: none given
  std::string listen;  // "[HOST:]PORT"; empty: standard input and output
};

// A GDB remote server with the PSX's memory behind it, on standard input
// and output or, with listen, on a TCP port (127.0.0.1 unless a host is
// given), one client after another until a signal.
job_result gdb_job(job_context &ctx, const gdb_options &options);
