// The cartridge state kept in a directory (cartsim --state DIR):
//   rom.bin         512 KiB cartridge ROM
//   ram.bin         2 MiB PSX RAM
//   scratchpad.bin  1 KiB scratchpad
//   version.bin     the version record: 4 header bytes, then the text
//   psx.txt         "mode HH", and "exec HHHHHHHH" / "halted" when they apply
// Each file is written whole to a temporary file, synced and renamed over
// the old one, so a crash leaves the old or the new file, never half of one.
#pragma once

#include <string>
#include <vector>

#include "cartridge_state.h"

// Loads what DIR holds into state; files that do not exist leave their part
// of state as it is. False with a one-line reason on a bad or unreadable file.
bool load_state_dir(const std::string &dir, cartridge_state &state, std::string &error);

// Writes every part of state that differs from *saved (all of it when saved
// is null), creating DIR if needed; then *saved = state.
bool save_state_dir(const std::string &dir, const cartridge_state &state, cartridge_state *saved,
                    std::string &error);

// Writes only the ROM.
bool save_rom_file(const std::string &dir, const cartridge_state &state, std::string &error);

// Reads a whole file of at most max bytes.
bool read_whole_file(const std::string &path, std::size_t max, std::vector<uint8_t> &data,
                     std::string &error);

// Replaces path with data atomically (temporary file, fsync, rename).
bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &data,
                           std::string &error);
