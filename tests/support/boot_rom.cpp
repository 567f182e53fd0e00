// SPDX-License-Identifier: GPL-2.0-or-later
#include "boot_rom.h"

#include <cstring>

std::vector<uint8_t> bootable_rom(std::vector<uint8_t> image, uint32_t header_at, uint32_t entry,
                                  const std::string &message) {
  const std::string id = "Licensed by Sony Computer Entertainment Inc.";
  // With header_at 0x80 and no message this is 128 + 4 + 44 + 1 = 177 bytes. A shorter image is
  // padded to that with 0xFF; a longer one keeps its size and has the header written over its
  // bytes.
  const size_t end = header_at + 4 + id.size() + message.size() + 1;
  if (image.size() < end) image.resize(end, 0xFF);
  for (int i = 0; i < 4; ++i) image[header_at + i] = static_cast<uint8_t>(entry >> (8 * i));
  std::memcpy(image.data() + header_at + 4, id.data(), id.size());
  std::memcpy(image.data() + header_at + 4 + id.size(), message.data(), message.size());
  image[end - 1] = 0;
  return image;
}
