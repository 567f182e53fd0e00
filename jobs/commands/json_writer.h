// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON the cartlink command prints with --json: one object, its fields
// in the order they were added. Values are strings, numbers, booleans, or
// objects and arrays built the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// text as a JSON string, quotes included; bytes that are not printable
// ASCII show as \u00XX, so the text stays one line of plain ASCII.
std::string json_string(std::string_view text);

class json_object {
public:
  json_object &add(const std::string &key, std::string_view value);
  json_object &add(const std::string &key, const char *value) {
    return add(key, std::string_view(value));
  }
  json_object &add(const std::string &key, int64_t value);
  json_object &add(const std::string &key, int value) {
    return add(key, static_cast<int64_t>(value));
  }
  json_object &add(const std::string &key, uint32_t value) {
    return add(key, static_cast<int64_t>(value));
  }
  json_object &add(const std::string &key, bool value);
  json_object &add_null(const std::string &key);
  // value must already be JSON (an object or array text).
  json_object &add_json(const std::string &key, std::string json);
  // Adds the fields of other after these.
  json_object &add_all(const json_object &other);
  bool empty() const { return fields_.empty(); }
  std::string text() const;

private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// An array of JSON texts.
class json_array {
public:
  void add_json(std::string json) { items_.push_back(std::move(json)); }
  bool empty() const { return items_.empty(); }
  std::string text() const;

private:
  std::vector<std::string> items_;
};
