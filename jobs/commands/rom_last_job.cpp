// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink rom last: how the last flash that cartlink serve ran here ended,
// for a client that was not there to see it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "cartlink_jobs.h"
#include "flash_record.h"
#include "rom_image.h"

namespace {

// Completes the sentence "The ROM ..." that rom_last_job prints. A state that matches none of the
// three names, an empty one included, gets the cautious wording about a partly programmed ROM.
const char *rom_words(const std::string &state) {
  if (state == "verified") return "holds the image: it was read back and verified.";
  if (state == "flashed") return "was programmed and not read back (--no-verify).";
  if (state == "unchanged") return "was not changed.";
  return "may be partly programmed: flash it again, or put back the ROM as it was.";
}

}  // namespace

job_result rom_last_job(job_context &ctx) {
  // The keys go in as null before the record is read, so the early returns below leave them null
  // instead of absent.
  ctx.result.add_nulls(
      {"flashed_at", "image", "rom_state", "exit_status", "client_to_the_end", "kept_rom"});
  flash_record r;
  std::string problem;
  if (!read_flash_record(r, problem)) {
    // A false return has two meanings: with a problem text the record could not be read, without
    // one there is no record, which counts as success.
    if (!problem.empty()) {
      ctx.problem("Cannot read the record of the last flash: %s.\n", problem.c_str());
      return job_result::file_failed;
    }
    if (!ctx.json) std::printf("No flash has been served on this machine.\n");
    return job_result::done;
  }
  ctx.result.add("flashed_at", r.when)
      .add("image", r.image)
      .add("rom_state", r.rom_state)
      .add("exit_status", r.exit_status)
      .add("client_to_the_end", r.client_to_the_end);
  if (r.kept_rom.empty())
    ctx.result.add_null("kept_rom");
  else
    ctx.result.add("kept_rom", r.kept_rom);
  // A JSON client gets no port, as that appears only in the text below.
  if (ctx.json) return job_result::done;
  std::printf("The last flash served here: %s on %s, %s, exit status %d, %s.\n", r.image.c_str(),
              r.port.c_str(), r.when.c_str(), r.exit_status,
              r.client_to_the_end ? "the client there to its end" : "ended with no client");
  std::printf("The ROM %s\n", rom_words(r.rom_state));
  if (!r.kept_rom.empty()) {
    std::printf("The ROM as it was before is kept in %s\n", r.kept_rom.c_str());
    // The port it served, when it was not LPT1.
    const bool other_port = r.port.size() > 3 && r.port.rfind("LPT", 0) == 0 && r.port[3] != '1';
    // A ROM that was no bootable image takes --force to go back.
    std::ifstream in(r.kept_rom, std::ios::binary);
    // A file that cannot be opened gives an empty vector here, not an error.
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // The emptiness test comes first so that an unreadable or empty kept file does not bring up
    // --force.
    const bool force = !kept.empty() && !not_a_rom_image(kept).empty();
    // For example, LPT2 gives "cartlink -p 2 rom flash", while LPT1 leaves the option out.
    std::printf("To put it back, on this machine: cartlink%s%s rom flash%s %s\n",
                other_port ? " -p " : "", other_port ? r.port.substr(3, 1).c_str() : "",
                force ? " --force" : "", r.kept_rom.c_str());
  }
  return job_result::done;
}
