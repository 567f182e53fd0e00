// SPDX-License-Identifier: GPL-2.0-or-later
#include "rom_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "atomic_file.h"
#include "boot_header.h"
#include "cartlink.h"
#include "job_files.h"
#include "load_image.h"
#include "whole_file.h"

// Loads and checks a ROM image, compares it with the ROM's bytes, and finds a name for the backup.
// An image is measured and checked as it stands in the file and only then padded to the full ROM,
// so the comparison covers every offset. The flash job asks has_a_folder first, and passes the
// image's path to new_backup_name only if a backup can go beside it.
job_result read_rom_image(job_context &ctx, const std::string &path, bool for_flash, bool force,
                          std::vector<uint8_t> &padded, size_t *file_size) {
  int error = 0;
  whole_file_status s = read_whole_file(path, ROM_IMAGE_SIZE, padded, error);
  if (s == whole_file_status::too_large) {
    ctx.problem("%s is larger than the 512 KiB ROM.\n", path.c_str());
    return job_result::bad_input;
  }
  if (s != whole_file_status::read) {
    ctx.problem("%s\n", whole_file_problem(s, path, ROM_IMAGE_SIZE, error).c_str());
    return job_result::file_failed;
  }
  if (padded.empty()) {
    ctx.problem("%s is empty.\n", path.c_str());
    return job_result::bad_input;
  }
  // Added ahead of the checks below, so a refused image still has its name and size in the result.
  ctx.result.add("image", path).add("image_size", static_cast<int64_t>(padded.size()));
  if (for_flash && !force) {
    if (const std::string what = not_a_rom_image(padded); !what.empty()) {
      ctx.problem("%s %s; --force flashes it all the same.\n", path.c_str(), what.c_str());
      return job_result::bad_input;
    }
  }
  // Must come before the resize, as callers work out the padding from it: a 300 KiB image gets 212
  // KiB of 0xFF.
  if (file_size) *file_size = padded.size();
  padded.resize(ROM_IMAGE_SIZE, 0xFF);
  return job_result::done;
}

// The first match gives the reason, so a program file is named as such before its boot header is
// looked for. An empty image would count as all 0xFF; read_rom_image turns it away earlier.
std::string not_a_rom_image(const std::vector<uint8_t> &image) {
  if (std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }))
    return "holds nothing but 0xFF bytes (an erased ROM)";
  if (is_psx_exe(image)) return "is a PS-X EXE, a program to run (cartlink run), not a ROM image";
  if (is_elf(image)) return "is an ELF file, a program to run (cartlink run), not a ROM image";
  return missing_boot_header(image);
}

rom_difference compare_rom(const std::vector<uint8_t> &rom, const std::vector<uint8_t> &image) {
  rom_difference d;
  for (size_t i = 0; i < rom.size() && i < image.size(); ++i) {
    if (rom[i] == image[i]) continue;
    // Relies on differs still being false at the first mismatch, so it must stay ahead of the next
    // line. ROM 1 2 3 against image 1 9 8 gives first 1 and count 2.
    if (!d.differs) d.first = static_cast<uint32_t>(i);
    d.differs = true;
    ++d.count;
  }
  return d;
}

void add_difference(job_context &ctx, const rom_difference &d) {
  ctx.result.add("matches", !d.differs);
  // The flag decides, not the offset: first is 0 both for a difference at the very start and for
  // none.
  if (d.differs)
    ctx.result.add("first_difference", hex_address(d.first));
  else
    ctx.result.add_null("first_difference");
  ctx.result.add("differing_bytes", d.count);
}

bool has_a_folder(const std::string &image_path) {
  struct stat st;
  if (image_path == "-" || job_stat(image_path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Served, the folder is the client's: its name alone tells.
  if (files_served()) {
    const std::string f = directory_of(image_path);
    // rfind from position 0 matches only a prefix, so a folder such as /devices still passes.
    return f != "/dev" && f != "/proc" && f.rfind("/dev/", 0) != 0 && f.rfind("/proc/", 0) != 0;
  }
  // /dev/fd/N and /proc/self/fd/N may stand for a regular file too, in a
  // folder nothing can be created in.
  char folder[PATH_MAX];
  // Resolves links and ".." first, so a path that leads into /dev or /proc by another name is
  // caught too.
  if (realpath(directory_of(image_path).c_str(), folder) == nullptr) return false;
  const std::string f = folder;
  return f != "/dev" && f != "/proc" && f.rfind("/dev/", 0) != 0 && f.rfind("/proc/", 0) != 0;
}

std::string new_backup_name(const std::string &image_path) {
  size_t slash = image_path.rfind('/');
  // Keeps the slash, so "roms/a.bin" gives "roms/" and a bare name gives the current directory.
  std::string dir = slash == std::string::npos ? "" : image_path.substr(0, slash + 1);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = dir + "rom-backup-" + stamp;
  std::string name = base + ".bin";
  struct stat st;
  // A second backup within the same second gets "-2" before ".bin", the next "-3".
  for (int n = 2; job_lstat(name, &st) == 0; ++n) name = base + "-" + std::to_string(n) + ".bin";
  return name;
}
