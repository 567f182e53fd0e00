// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink put: a file or standard input to PSX memory, block by block as
// it is read, so that memory stays the same whatever the length. What must
// not be written (the kernel's RAM, the running reflash tool, a RAM mirror
// past the first 2 MiB, anything past 0xffffffff) is refused before the
// first block (--force writes the first three, with a warning for the
// kernel's RAM): a file's size is known at once, and a pipe is read ahead
// as far as the nearest such byte from a RAM address can be.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "job_blocks.h"
#include "job_files.h"
#include "psx_memory.h"

namespace {

constexpr uint64_t ADDRESS_SPACE = 0x100000000ull;
// From any address in RAM the nearest refused byte is at most 2 MiB away.
constexpr size_t READ_AHEAD = 0x200000 + 1;

struct close_file {
  std::string path;
  void operator()(std::FILE *f) const { job_close_read(path, f); }
};

// The input: the bytes read ahead, then the rest of the stream.
class put_input {
public:
  put_input(job_context &ctx, const std::string &path)
      : ctx_(ctx),
        name_(path == "-" ? "standard input" : path),
        file_(job_open_read(path), close_file{path}),
        error_(file_ ? 0 : errno) {}

  bool is_open() const { return file_ != nullptr; }
  // Why the file did not open.
  int error() const { return error_ != 0 ? error_ : EIO; }
  const std::string &name() const { return name_; }

  // Learns the size: at once for a regular file, by reading up to limit
  // bytes ahead otherwise. False on a read error (message printed).
  bool look_ahead(uint64_t limit) {
    if (std::optional<uint64_t> regular = job_regular_size(file_.get())) {
      size_ = regular;
      return true;
    }
    ahead_.resize(static_cast<size_t>(limit));
    errno = 0;
    size_t n = std::fread(ahead_.data(), 1, ahead_.size(), file_.get());
    ahead_.resize(n);
    if (std::ferror(file_.get())) return read_failed();
    if (n < limit) size_ = n;
    return true;
  }

  // The size when known; otherwise at least this many bytes are there.
  std::optional<uint64_t> size() const { return size_; }
  uint64_t known_bytes() const { return size_ ? *size_ : ahead_.size(); }

  // Fills block; more than allowed bytes in all ends the job with the
  // refusal (for a stream longer than the read-ahead).
  job_result next(uint8_t *block, size_t length, size_t *got) {
    *got = 0;
    while (*got < length && taken_ < ahead_.size()) block[(*got)++] = ahead_[taken_++];
    if (*got < length) {
      errno = 0;
      *got += std::fread(block + *got, 1, length - *got, file_.get());
      if (std::ferror(file_.get())) {
        read_failed();
        return job_result::file_failed;
      }
    }
    read_ += *got;
    if (*got < length && !size_) size_ = read_;  // the end of the stream
    return job_result::done;
  }
  uint64_t read_so_far() const { return read_; }

private:
  // Right after the failed read, while errno tells why.
  bool read_failed() const {
    const int error = errno != 0 ? errno : EIO;
    ctx_.problem("Cannot read %s: %s.\n", name_.c_str(), std::strerror(error));
    return false;
  }

  job_context &ctx_;
  std::string name_;
  std::unique_ptr<std::FILE, close_file> file_;
  int error_;
  std::vector<uint8_t> ahead_;
  size_t taken_ = 0;
  uint64_t read_ = 0;
  std::optional<uint64_t> size_;
};

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// "600 bytes" or, for a stream not read to its end, "at least 2097153 bytes".
std::string input_size(const put_input &in) {
  return (in.size() ? "" : "at least ") + byte_count(in.known_bytes());
}

job_result refuse(job_context &ctx, const put_input &in, uint32_t address, const put_limit &limit) {
  ctx.problem("Cannot put %s: %s from %s on would %s; --force writes them all the same.\n",
              in.name().c_str(), input_size(in).c_str(), hex_address(address).c_str(),
              limit.reason.c_str());
  return job_result::bad_input;
}

// The result fields: the input's size when known (null for a stream not
// read to its end), the bytes written, and the regions of the put's range.
void add_result(job_context &ctx, const put_input &in, uint32_t address, uint64_t written) {
  if (in.size())
    ctx.result.add("size", static_cast<int64_t>(*in.size()));
  else
    ctx.result.add_null("size");
  ctx.result.add("written", static_cast<int64_t>(written))
      .add("region", regions_of_range(address, in.size() ? *in.size() : written, true));
}

}  // namespace

job_result put_job(job_context &ctx, const std::string &path, uint32_t address, bool force) {
  ctx.result.add_nulls({"address", "size", "written", "region", "mode", "mode_name"})
      .add_json("warnings", "[]");
  const uint64_t room = ADDRESS_SPACE - address;
  put_input in(ctx, path);
  if (!in.is_open()) {
    ctx.problem("Cannot open file [%s]: %s.\n", path.c_str(), std::strerror(in.error()));
    return job_result::file_failed;
  }
  if (!in.look_ahead(room + 1 < READ_AHEAD ? room + 1 : READ_AHEAD)) return job_result::file_failed;
  ctx.result.add("address", hex_address(address));
  auto too_long = [&]() {
    // From 0xffffffff on there is one byte, not a range.
    if (room == 1)
      ctx.problem("%s does not fit in the 1 byte at 0xffffffff.\n", capitalised(in.name()).c_str());
    else
      ctx.problem("%s does not fit between %s and 0xffffffff.\n", capitalised(in.name()).c_str(),
                  hex_address(address).c_str());
    return job_result::bad_input;
  };
  if (in.known_bytes() > room) return too_long();
  json_array warnings;
  if (const std::string kernel = kernel_ram_reached(address, in.known_bytes());
      force && !kernel.empty()) {
    const std::string warning = "Warning: " + in.name() + " at " + hex_address(address) +
                                " overwrites " + kernel + "; the PSX may crash.";
    ctx.tell("%s\n", warning.c_str());
    warnings.add_json(json_string(warning));
  }
  ctx.result.add_json("warnings", warnings.text());

  uint8_t mode = 0;
  if (job_result r = wake_for(ctx, psx_side::game, &mode); r != job_result::done) return r;
  const put_limit limit =
      force ? put_limit{room, ""} : first_refused_byte(address, mode == CART_MODE_REFLASH);
  if (in.known_bytes() > limit.distance) {
    cart_query_mode();
    add_result(ctx, in, address, 0);
    return refuse(ctx, in, address, limit);
  }

  // A stream longer than the read-ahead is checked as it goes: one byte
  // more than may be written ends it before the block that holds it.
  bool over_limit = false;
  block_source source = [&](uint8_t *block, size_t length, size_t *got) {
    const uint64_t left = limit.distance - in.read_so_far();
    const size_t want = left < length ? static_cast<size_t>(left) + 1 : length;
    if (job_result r = in.next(block, want, got); r != job_result::done) return r;
    if (*got <= left) return job_result::done;
    over_limit = true;
    return job_result::bad_input;
  };
  uint64_t sent = 0;
  job_result r = send_stream(ctx, source, address, in.size(), &sent);
  add_result(ctx, in, address, sent);
  if (over_limit && limit.reason.empty()) too_long();
  if (over_limit && !limit.reason.empty())
    ctx.problem("Stopped %s after %s: the next would %s; --force writes them all the same.\n",
                in.name().c_str(), byte_count(sent).c_str(), limit.reason.c_str());
  if (r == job_result::link_failed) return r;
  cart_query_mode();
  if (r == job_result::done)
    ctx.say("Wrote %s to %s (%s).\n", byte_count(sent).c_str(), hex_address(address).c_str(),
            regions_of_range(address, sent, false).c_str());
  return r;
}
