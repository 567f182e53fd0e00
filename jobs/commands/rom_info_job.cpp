// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink rom info: what an image or the cartridge's ROM holds, so that
// two dumps can be told apart and an image checked before it is flashed.
#include <cstdio>

#include "boot_header.h"
#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "digests.h"
#include "escaped_text.h"
#include "job_blocks.h"
#include "rom_image.h"

namespace {

// Describes one ROM image, read from a file or from the cartridge, as JSON fields and, without
// ctx.json, as printed text. Both sources leave a full-size buffer in padded and the image's own
// length in size, so the same steps serve either. Checksums are taken over both lengths, which
// lets a short image be matched with a dump of the whole ROM.
struct sums {
  std::string crc32, sha256;
};

// size may be less than bytes.size(), so a padded buffer can be summed as the file was before
// padding.
sums sums_of(const std::vector<uint8_t> &bytes, size_t size) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", crc32_of(bytes.data(), size));
  sha256 sha;
  sha.add(bytes.data(), size);
  return {crc, sha.hex_digest()};
}

// Bytes up to the last one that is not 0xff: what an erased ROM has not.
size_t used_size(const std::vector<uint8_t> &bytes, size_t size) {
  while (size > 0 && bytes[size - 1] == 0xFF) --size;
  // The bytes 12 ff 34 ff ff give 3: an 0xff before the last other byte still counts. A wholly
  // erased image gives 0.
  return size;
}

}  // namespace

job_result rom_info_job(job_context &ctx, const std::string &path) {
  ctx.result.add_nulls({"image", "image_size"});
  if (path.empty()) ctx.result.add_nulls({"mode", "mode_name"});
  ctx.result.add_nulls(
      {"used", "post_boot", "pre_boot", "crc32", "sha256", "padded_crc32", "padded_sha256"});
  std::vector<uint8_t> padded;
  size_t size = ROM_IMAGE_SIZE;
  if (!path.empty()) {
    // for_flash is false, so an image that rom flash would refuse can still be described.
    if (job_result r = read_rom_image(ctx, path, false, false, padded, &size);
        r != job_result::done)
      return r;
  } else {
    if (job_result r = wake_for(ctx, psx_side::reflash); r != job_result::done) return r;
    ctx.say("Reading the ROM...\n");
    job_result r = read_whole_rom(ctx, padded);
    // A broken link gets no closing mode query; after other failures it is still sent before
    // returning.
    if (r == job_result::link_failed) return r;
    cart_query_mode();
    if (r != job_result::done) return r;
    ctx.result.add_null("image").add("image_size", static_cast<int64_t>(size));
  }

  const size_t used = used_size(padded, size);
  // For a 600-byte file, given covers those 600 bytes and whole covers all 512 KiB, padding
  // included.
  const sums given = sums_of(padded, size);
  const sums whole = sums_of(padded, padded.size());
  ctx.result.add("used", static_cast<int64_t>(used));
  for (const boot_header &h : boot_headers(padded)) {
    if (!h.present) {
      ctx.result.add_null(h.key);
      continue;
    }
    json_object header;
    header.add("entry", hex_address(h.entry)).add("message", h.message);
    ctx.result.add_json(h.key, header.text());
  }
  ctx.result.add("crc32", given.crc32)
      .add("sha256", given.sha256)
      .add("padded_crc32", whole.crc32)
      .add("padded_sha256", whole.sha256);
  if (ctx.json) return job_result::done;

  std::printf("image:     %s (%zu bytes)\n", path.empty() ? "the cartridge's ROM" : path.c_str(),
              size);
  std::printf("used:      %zu bytes\n", used);
  for (const boot_header &h : boot_headers(padded)) {
    if (h.present)
      std::printf(
          "%-10s entry %s, message \"%s\"\n", (std::string(h.name) + ":").c_str(),
          hex_address(h.entry).c_str(),
          escaped(reinterpret_cast<const uint8_t *>(h.message.data()), h.message.size()).c_str());
    else
      std::printf("%-10s none\n", (std::string(h.name) + ":").c_str());
  }
  std::printf("CRC-32:    %s\nSHA-256:   %s\n", given.crc32.c_str(), given.sha256.c_str());
  // A full-size image has the same sums both ways, so the second pair is left out.
  if (size != padded.size())
    std::printf("padded to 512 KiB with 0xff:\nCRC-32:    %s\nSHA-256:   %s\n", whole.crc32.c_str(),
                whole.sha256.c_str());
  return job_result::done;
}
