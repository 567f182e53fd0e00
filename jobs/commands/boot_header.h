// SPDX-License-Identifier: GPL-2.0-or-later
// The boot headers of a cartridge ROM: the PSX starts a cartridge only when
// the ID string "Licensed by Sony Computer Entertainment Inc." stands at
// 0x04 (post-boot: the BIOS calls the entry point at 0x00 after its logo)
// and/or at 0x84 (pre-boot: the entry point at 0x80, before the logo).
// The text after the ID, up to the end of its 128-byte half, a zero or an
// 0xff byte, is the header's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct boot_header {
  const char *name = "";  // "post-boot" or "pre-boot"
  const char *key = "";   // "post_boot" or "pre_boot": for JSON
  uint32_t offset = 0;    // 0x00 or 0x80
  bool present = false;
  uint32_t entry = 0;   // little-endian, at offset
  std::string message;  // the bytes after the ID, as they are
};

// Both headers, post-boot first, each present or not.
std::vector<boot_header> boot_headers(const std::vector<uint8_t> &image);

// Why the PSX would not start a cartridge with this image, or "" when one
// header is there; a phrase that follows the image's name.
std::string missing_boot_header(const std::vector<uint8_t> &image);
