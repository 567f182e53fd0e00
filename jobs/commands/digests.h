// SPDX-License-Identifier: GPL-2.0-or-later
// The two digests cartlink rom info gives of an image, so that two dumps
// can be told apart and an image checked against a published sum:
// CRC-32 (the zlib and PKZIP one, reflected, polynomial 0xedb88320) and
// SHA-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 of size bytes; crc carries on from an earlier part (0 to start).
uint32_t crc32_of(const uint8_t *data, size_t size, uint32_t crc = 0);

class sha256 {
public:
  sha256();
  void add(const uint8_t *data, size_t size);
  // The digest as 64 lowercase hexadecimal digits; ends the object's use.
  std::string hex_digest();

private:
  void compress(const uint8_t *block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added
};
