// SPDX-License-Identifier: GPL-2.0-or-later
// ROM images for the cartlink command: reading and checking one before it
// is programmed, comparing it with the ROM, naming a backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job_context.h"

// Reads an image (at most 512 KiB, not empty) and pads it with 0xFF to the
// whole ROM; *file_size, when given, gets its size before padding. With
// for_flash, also refuses, unless force, an image that is all 0xFF, is a
// PS-X EXE or an ELF file, or has no boot header: the PSX starts none of
// them.
job_result read_rom_image(job_context &ctx, const std::string &path, bool for_flash, bool force,
                          std::vector<uint8_t> &padded, size_t *file_size = nullptr);

// What makes image no ROM image the PSX starts (all 0xFF, a PS-X EXE, an
// ELF file, no boot header), as "holds nothing but 0xFF bytes (an erased
// ROM)"; empty for a ROM image.
std::string not_a_rom_image(const std::vector<uint8_t> &image);

struct rom_difference {
  bool differs = false;
  uint32_t first = 0;  // offset of the first differing byte
  uint32_t count = 0;  // bytes that differ
};

rom_difference compare_rom(const std::vector<uint8_t> &rom, const std::vector<uint8_t> &image);

// Adds "matches", and where it does not, "first_difference" and
// "differing_bytes" to the JSON result.
void add_difference(job_context &ctx, const rom_difference &d);

// Whether the image is a regular file in a folder a backup can go in:
// not standard input ("-"), a pipe, a device, or a file reached through
// /dev/fd or /proc.
bool has_a_folder(const std::string &image_path);

// A file name in the folder of path (the current directory for a bare
// name) that says what it holds and when it was taken, and that names no
// existing file: DIR/rom-backup-YYYYMMDD-HHMMSS.bin.
std::string new_backup_name(const std::string &path);
