// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 and SHA-256 of cartlink rom info against sums from other tools
// (Python's zlib and hashlib), at the lengths where SHA-256's padding
// changes shape: a block with room for the length, one without, a full one.
#include <gtest/gtest.h>

#include <vector>

#include "digests.h"

namespace {

std::vector<uint8_t> bytes_of(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(Digests, MatchOtherToolsAtEveryPaddingShape) {
  const struct {
    size_t size;
    uint32_t crc;
    const char *sha;
  } cases[] = {
      {0, 0x00000000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, 0x30c94412, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, 0xcb5e10b8, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, 0xb7350c2a, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, 0xcbd9ecf0, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, 0x6d195777, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {1000, 0x17bc2a46, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> data = bytes_of(c.size);
    EXPECT_EQ(crc32_of(data.data(), data.size()), c.crc) << c.size;
    sha256 whole;
    whole.add(data.data(), data.size());
    EXPECT_EQ(whole.hex_digest(), c.sha) << c.size;
    // In uneven parts, the CRC carried on from one to the next.
    sha256 parts;
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += 13) {
      const size_t n = data.size() - at < 13 ? data.size() - at : 13;
      parts.add(data.data() + at, n);
      crc = crc32_of(data.data() + at, n, crc);
    }
    EXPECT_EQ(parts.hex_digest(), c.sha) << c.size;
    EXPECT_EQ(crc, c.crc) << c.size;
  }
}

}  // namespace
