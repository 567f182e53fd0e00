// SPDX-License-Identifier: GPL-2.0-or-later
// The six classic tools' jobs, one per tool, built on ../shared. Each returns
// its signed result code, 0 for success, and prints its own messages.
#pragma once

#include <cstdint>

// runexe: loads a PS-X EXE's body to its text address and starts it.
int16_t run_exe(const char *path);

// upload: writes a file into PSX memory from address onward.
int16_t upload_file(const char *path, uint32_t address);

// dumpram: saves size bytes of PSX memory from address onward to a file.
int16_t dump_ram(const char *path, uint32_t address, uint32_t size);

// dumprom: saves the cartridge's 512 KiB ROM to a file.
int16_t dump_rom(const char *path);

// flashrom: programs the cartridge's ROM from an image file.
int16_t flash_rom(const char *path);

// cartver: prints the cartridge's version record.
int16_t show_version();
