// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON the cartlink command prints with --json: one object, its fields
// in the order they were first added. Values are strings, numbers,
// booleans, null, or objects and arrays built the same way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// text as a JSON string, quotes included, on one line: well-formed UTF-8
// as it is; control characters as \n, \t or \u00XX; each byte that is no
// part of well-formed UTF-8 (a file name in another encoding) as \udcXX, XX
// the byte (U+DC80 to U+DCFF, as Python's "surrogateescape" decodes it), so
// that the bytes can be had back.
std::string json_string(std::string_view text);

// Adding a key that the object holds already gives it the new value in its
// old place: a job declares its fields as null first and fills them in as
// it learns them, so that every field is there whatever failed.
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
  json_object &add_nulls(std::initializer_list<const char *> keys);
  // value must already be JSON (an object or array text).
  json_object &add_json(const std::string &key, std::string json);
  // Adds the fields of other after these (a key both hold takes its value
  // from other).
  json_object &add_all(const json_object &other);
  bool empty() const { return fields_.empty(); }
  std::string text() const;

private:
  json_object &set(const std::string &key, std::string json);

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
