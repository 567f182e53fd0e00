// SPDX-License-Identifier: GPL-2.0-or-later
// One readable line per command the emulated cartridge handled, kept in
// order and handed to an optional callback as each one happens.
#pragma once

#include <functional>
#include <string>
#include <vector>

class command_log {
public:
  // printf-style; the line has no newline.
  void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
  const std::vector<std::string> &lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // Whether lines are kept in lines() (they always go to the callback). A
  // long-running server hands them on and keeps none.
  void keep_lines(bool keep) { keep_ = keep; }
  void set_callback(std::function<void(const std::string &)> callback) {
    callback_ = std::move(callback);
  }

private:
  std::vector<std::string> lines_;
  bool keep_ = true;
  std::function<void(const std::string &)> callback_;
};
