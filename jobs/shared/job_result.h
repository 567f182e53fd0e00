// SPDX-License-Identifier: GPL-2.0-or-later
// How a job ends. The six classic tools' jobs return a signed code whose
// value a user sees (dumprom and flashrom print it in "Failed.(%d)", the
// tools turn it into their exit status), so each value below is fixed. The
// cartlink command's jobs return a named outcome, which its --json result
// spells out.
#pragma once

#include <cstdint>

// The codes of the classic jobs (jobs.h); 0 is success.
namespace classic_code {

inline constexpr int16_t done = 0;

// runexe, upload, dumpram and cartver end every failure with this one code.
inline constexpr int16_t failed = -1;

// The start of upload, dumpram, dumprom and flashrom (wake_and_check_mode).
inline constexpr int16_t no_answer = -1;    // the cartridge did not answer the wake-up
inline constexpr int16_t mode_unread = -2;  // the mode query failed
inline constexpr int16_t wrong_mode = -3;   // the wrong program runs on the PSX side

// The file given could not be opened (upload, dumpram, dumprom, flashrom).
inline constexpr int16_t file_not_opened = -4;

// dumprom and flashrom from here on.
inline constexpr int16_t connect_failed = -5;   // the wake-up before the transfer failed
inline constexpr int16_t rom_copy_failed = -6;  // dumprom: 'B' failed or was refused
inline constexpr int16_t link_failed = -7;      // a block of the transfer failed on the link
inline constexpr int16_t checksum_errors = -8;  // a block disagreed on every try
inline constexpr int16_t write_failed = -9;     // dumprom: the file did not take the data
inline constexpr int16_t padding_link_failed =
    -9;  // flashrom: a block of the 0xFF padding failed on the link
inline constexpr int16_t image_too_large = -10;   // flashrom: the image is larger than 512 KiB
inline constexpr int16_t image_unreadable = -11;  // flashrom: reading the image failed

}  // namespace classic_code

// How a job of the cartlink command ended. Every value but done is a
// failure whose message the job has printed.
enum class job_result : int16_t {
  done = 0,
  link_failed,         // the cartridge did not answer, or a frame broke off
  wrong_mode,          // the wrong program runs on the PSX side
  file_failed,         // a file could not be read or written
  bad_input,           // the file given is not what the command takes
  checksum_errors,     // a block disagreed on every try
  rom_command_failed,  // 'B' or 'U' refused or reported a failure
  verify_failed,       // the ROM read back differs from the image
  timed_out,           // the program did not exit in the time given
};

// The result's name in JSON: "done", "link_failed", ...
const char *job_result_name(job_result result);
