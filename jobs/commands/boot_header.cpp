// SPDX-License-Identifier: GPL-2.0-or-later
#include "boot_header.h"

#include <algorithm>
#include <cstring>

namespace {

// Looks for the licence ID in the two 128-byte halves at the start of a ROM image and takes the
// entry point and message from each half that has it. boot_headers runs the same parser at both
// offsets. missing_boot_header builds on that list and is content with one header.
constexpr char BOOT_ID[] = "Licensed by Sony Computer Entertainment Inc.";
constexpr size_t BOOT_ID_SIZE = sizeof BOOT_ID - 1;  // 44 bytes, no terminator
constexpr size_t ID_OFFSET = 4;                      // after the entry point
constexpr size_t HALF_SIZE = 0x80;

boot_header read_header(const std::vector<uint8_t> &image, const char *name, const char *key,
                        uint32_t offset) {
  boot_header h;
  h.name = name;
  h.key = key;
  h.offset = offset;
  const size_t id_at = offset + ID_OFFSET;
  // For the half at 0x80 the ID ends at 0x84 + 44 = 0xB0, so a shorter image has no such header.
  // The length test also covers the entry point bytes read below.
  if (image.size() < id_at + BOOT_ID_SIZE ||
      std::memcmp(image.data() + id_at, BOOT_ID, BOOT_ID_SIZE) != 0)
    return h;
  h.present = true;
  h.entry = static_cast<uint32_t>(image[offset]) | static_cast<uint32_t>(image[offset + 1]) << 8 |
            static_cast<uint32_t>(image[offset + 2]) << 16 |
            static_cast<uint32_t>(image[offset + 3]) << 24;
  // Stopping at the half's end leaves at most 128 - 4 - 44 = 80 message bytes.
  const size_t end = std::min<size_t>(image.size(), offset + HALF_SIZE);
  for (size_t i = id_at + BOOT_ID_SIZE; i < end && image[i] != 0x00 && image[i] != 0xFF; ++i)
    h.message += static_cast<char>(image[i]);
  return h;
}

}  // namespace

std::vector<boot_header> boot_headers(const std::vector<uint8_t> &image) {
  return {read_header(image, "post-boot", "post_boot", 0x00),
          read_header(image, "pre-boot", "pre_boot", 0x80)};
}

std::string missing_boot_header(const std::vector<uint8_t> &image) {
  for (const boot_header &h : boot_headers(image))
    if (h.present) return "";
  return std::string("has no boot header: the ID \"") + BOOT_ID +
         "\" is neither at 0x04 (post-boot, after its entry point at 0x00) nor at 0x84 "
         "(pre-boot, after its entry point at 0x80), and the PSX starts no cartridge without it";
}
