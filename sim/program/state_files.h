// SPDX-License-Identifier: GPL-2.0-or-later
// The cartridge state kept in a directory (cartsim --state DIR):
//   rom.bin         512 KiB cartridge ROM
//   ram.bin         2 MiB PSX RAM
//   scratchpad.bin  1 KiB scratchpad
//   version.bin     the version record: 4 header bytes, then the text
//   psx.txt         "mode HH", and "exec HHHHHHHH" / "halted" when they apply
// A file is written whole to a temporary file (NAME.XXXXXX.partial), synced
// and renamed over the old one, so a crash leaves the old or the new file,
// never half of one; a temporary file left by a killed cartsim is never
// read or reused. Between those whole writes, the bytes a command changed
// in ram.bin and scratchpad.bin are written in place (save_state_changes).
#pragma once

#include <string>
#include <vector>

#include "cartridge_state.h"
#include "memory_map.h"

// Loads what DIR holds into state; files that do not exist leave their part
// of state as it is. False with a one-line reason on a bad or unreadable file.
bool load_state_dir(const std::string &dir, cartridge_state &state, std::string &error);

// Writes every part of state that differs from *saved (all of it when saved
// is null), creating DIR if needed; then *saved = state.
bool save_state_dir(const std::string &dir, const cartridge_state &state, cartridge_state *saved,
                    std::string &error);

// After a command: writes the changed spans of RAM and the scratchpad in
// place into the files that hold them (whole, as above, when a file is
// missing or of the wrong size), then the rest that differs from *saved as
// save_state_dir does; *saved takes it all over.
bool save_state_changes(const std::string &dir, const cartridge_state &state,
                        const memory_changes &changes, cartridge_state &saved, std::string &error);

// Writes only the ROM.
bool save_rom_file(const std::string &dir, const cartridge_state &state, std::string &error);

// Reads a whole file of at most max bytes.
bool read_whole_file(const std::string &path, std::size_t max, std::vector<uint8_t> &data,
                     std::string &error);

// Writes data[begin, end) into the existing file at path, at those offsets.
// When path is missing or not data.size() bytes long, writes it whole with
// write_file_atomically instead.
bool write_file_span(const std::string &path, const std::vector<uint8_t> &data, std::size_t begin,
                     std::size_t end, std::string &error);

// Replaces path with data atomically (temporary file, fsync, rename).
bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &data,
                           std::string &error);
