// SPDX-License-Identifier: GPL-2.0-or-later
#include "input_file.h"

#include <sys/stat.h>

// Wraps a stdio stream that is read strictly forward, with position_ counting the bytes, so
// skip_to needs no seek and works on pipes. Check is_open before reading.
input_file::input_file(const char *path) : file_(std::fopen(path, "rb")) {}

input_file::~input_file() { close(); }

long input_file::read(uint8_t *buffer, size_t size) {
  size_t n = std::fread(buffer, 1, size, file_);
  if (std::ferror(file_)) return -1;
  position_ += static_cast<long>(n);
  return static_cast<long>(n);
}

bool input_file::skip_to(long offset) {
  uint8_t scratch[256];
  while (position_ < offset) {
    long want = offset - position_;
    // Skipping from 0 to 600 reads 256, 256, then 88 bytes.
    long n = read(scratch, want < static_cast<long>(sizeof scratch) ? static_cast<size_t>(want)
                                                                    : sizeof scratch);
    if (n < 0) return false;
    if (n == 0) return true;
  }
  return true;
}

std::optional<uint64_t> input_file::regular_size() const {
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Clearing the pointer lets the destructor follow an explicit close harmlessly.
void input_file::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}
