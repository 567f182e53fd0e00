// SPDX-License-Identifier: GPL-2.0-or-later
// A fuzz input as a command line: its bytes split at each NUL into words,
// and an argv of writable copies of them, as a program's main gets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct fuzz_command_line {
  std::vector<std::string> words;
  std::vector<char *> argv;  // the words, then a null pointer
  int argc = 0;

  // False when the input has more than max_words words: nothing new comes
  // past a few.
  bool split(const uint8_t *data, size_t size, size_t max_words = 64) {
    if (size > 0) {
      const char *text = reinterpret_cast<const char *>(data);
      size_t start = 0;
      for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
          words.emplace_back(text + start, i - start);
          start = i + 1;
        }
      }
    }
    if (words.size() > max_words) return false;
    for (const std::string &w : words) {
      storage_.emplace_back(new char[w.size() + 1]);
      std::memcpy(storage_.back().get(), w.c_str(), w.size() + 1);
      argv.push_back(storage_.back().get());
    }
    argv.push_back(nullptr);
    argc = static_cast<int>(words.size());
    return true;
  }

private:
  std::vector<std::unique_ptr<char[]>> storage_;
};
