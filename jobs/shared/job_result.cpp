// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_result.h"

// Maps each outcome to a string literal, so the caller frees nothing. Without a default label,
// compilers can warn of an enumerator that lacks a case; a value outside the enum, such as 99,
// gives "unknown".
const char *job_result_name(job_result result) {
  switch (result) {
    case job_result::done:
      return "done";
    case job_result::link_failed:
      return "link_failed";
    case job_result::wrong_mode:
      return "wrong_mode";
    case job_result::file_failed:
      return "file_failed";
    case job_result::bad_input:
      return "bad_input";
    case job_result::checksum_errors:
      return "checksum_errors";
    case job_result::rom_command_failed:
      return "rom_command_failed";
    case job_result::verify_failed:
      return "verify_failed";
    case job_result::timed_out:
      return "timed_out";
  }
  return "unknown";
}
