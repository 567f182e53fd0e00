// SPDX-License-Identifier: GPL-2.0-or-later
// A PS-X EXE's part: the t_size bytes of text after its 2048-byte header,
// loaded and run at its text address; its memfill range is its BSS.
#include "exe_header.h"
#include "program_parts.h"

namespace {

// Turns a PS-X EXE into one program part and, if its fill size is not zero, one BSS range. The
// file is reached in two steps, first the header and then the end that its text size gives, and p
// is filled only after both. A read error returns false without setting reason, unlike the other
// failures.
constexpr uint64_t EXE_BODY_OFFSET = 0x800;

}  // namespace

bool read_exe_program(program_file &file, program_layout &p, std::string &reason) {
  reach_result r = file.reach(EXE_BODY_OFFSET);
  if (r == reach_result::read_error) return false;
  const std::vector<uint8_t> &b = file.bytes();
  if (r != reach_result::reached) {
    reason = "its PS-X EXE header is cut short: the file holds " + std::to_string(b.size()) +
             " of its 2048 bytes";
    return false;
  }
  const exe_header header = read_exe_header(b.data(), b.size());
  if (header.text_size == 0) {
    reason = "the PS-X EXE is empty: its header's text size (t_size, at 0x1c) is 0";
    return false;
  }
  // A text size of 0x1000 ends at 0x1800; the 64-bit sum cannot wrap.
  const uint64_t end = EXE_BODY_OFFSET + header.text_size;
  r = file.reach(end);
  if (r == reach_result::read_error) return false;
  if (r == reach_result::too_large) {
    reason =
        "its header's text size (t_size) is " + short_hex(header.text_size) + ": " + too_large(end);
    return false;
  }
  if (r == reach_result::file_ends) {
    const uint64_t size = file.size().value_or(file.bytes().size());
    // The header was reached, so size is at least 0x800 when the header is taken off.
    reason = "the PS-X EXE is cut short: its header's text size (t_size) is " +
             short_hex(header.text_size) + " bytes, the file holds " +
             std::to_string(size - EXE_BODY_OFFSET) + " after the header";
    return false;
  }
  p.kind = "PS-X EXE";
  p.entry = header.pc;
  // The -1 stands where an ELF part has its segment index, and equal file and memory sizes leave
  // no BSS in the part itself.
  p.parts.push_back(
      {-1, header.text, header.text, EXE_BODY_OFFSET, header.text_size, header.text_size});
  if (header.fill_size > 0)
    p.bss.push_back({"the memfill range", header.fill_address, header.fill_size, -1});
  return true;
}
