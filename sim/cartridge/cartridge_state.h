// SPDX-License-Identifier: GPL-2.0-or-later
// Everything the emulated PSX and its cartridge remember: a plain struct, so
// that the cartsim program can save it to files and load it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t PSX_RAM_SIZE = 0x200000;      // 2 MiB main RAM
constexpr std::size_t PSX_SCRATCHPAD_SIZE = 0x400;  // 1 KiB data cache used as RAM
constexpr std::size_t CART_ROM_SIZE = 0x80000;      // 512 KiB cartridge flash

// PSX RAM area through which the ROM is copied ('B') and programmed ('U').
constexpr uint32_t CART_STAGING_ADDR = 0x80040000;

// Where the reflash tool lives in PSX RAM while it runs.
constexpr uint32_t REFLASH_TOOL_ADDR = 0x801F0000;
constexpr uint32_t REFLASH_TOOL_SIZE = 0x10000;

// Mode bytes given in answer to 'e'.
constexpr uint8_t SIM_MODE_REFLASH = 0x48;  // 'H': the reflash tool answers
constexpr uint8_t SIM_MODE_NO_GAME = 0x01;  // the PSX runs no game
constexpr uint8_t SIM_MODE_GAME = 0x02;     // the firmware answers while a game runs

struct cartridge_state {
  uint8_t mode = SIM_MODE_REFLASH;
  // Version record: the first three bytes, the fourth (the count of text
  // bytes on the wire) and the text. A text shorter than the count is sent
  // padded with zero bytes.
  std::array<uint8_t, 4> version_header{};
  std::string version_text;
  std::vector<uint8_t> ram = std::vector<uint8_t>(PSX_RAM_SIZE, 0);
  std::vector<uint8_t> scratchpad = std::vector<uint8_t>(PSX_SCRATCHPAD_SIZE, 0);
  std::vector<uint8_t> rom = std::vector<uint8_t>(CART_ROM_SIZE, 0xFF);
  // The last 'X' received.
  bool executed = false;
  uint32_t exec_address = 0;
  // The reflash tool was overwritten: the PSX no longer answers.
  bool halted = false;
};

// The ROM a fresh cartridge holds: "CARTSIM ROM" and zero bytes up to offset
// 0x10; a pre-boot header at 0x80 (entry point 0x1f000100, the ID
// "Licensed by Sony Computer Entertainment Inc.", the message "cartsim
// emulated cartridge", zero bytes up to 0x100); at every other offset i the
// byte (i ^ (i >> 8) ^ (i >> 16)) & 0xFF.
std::vector<uint8_t> fresh_rom_image();

// Byte i of the fresh ROM image.
uint8_t fresh_rom_byte(uint32_t offset);

// A fresh cartridge: mode 'H', the fresh ROM, zeroed RAM and scratchpad,
// version record 03 01 00 + "cartsim emulated cartridge".
cartridge_state fresh_cartridge_state();

// Sets the version record from its first three bytes and a text; the fourth
// byte becomes the length of the text (at most 255 bytes, longer is cut).
void set_version_record(cartridge_state &state, uint8_t b0, uint8_t b1, uint8_t b2,
                        const std::string &text);

// The record as it goes out in answer to 'f': 4 + count bytes.
std::vector<uint8_t> version_record_bytes(const cartridge_state &state);
