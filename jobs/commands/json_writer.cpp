// SPDX-License-Identifier: GPL-2.0-or-later
#include "json_writer.h"

#include <cstdio>

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

json_object &json_object::add(const std::string &key, std::string_view value) {
  fields_.emplace_back(key, json_string(value));
  return *this;
}

json_object &json_object::add(const std::string &key, int64_t value) {
  fields_.emplace_back(key, std::to_string(value));
  return *this;
}

json_object &json_object::add(const std::string &key, bool value) {
  fields_.emplace_back(key, value ? "true" : "false");
  return *this;
}

json_object &json_object::add_null(const std::string &key) {
  fields_.emplace_back(key, "null");
  return *this;
}

json_object &json_object::add_json(const std::string &key, std::string json) {
  fields_.emplace_back(key, std::move(json));
  return *this;
}

json_object &json_object::add_all(const json_object &other) {
  fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
  return *this;
}

std::string json_object::text() const {
  std::string out = "{";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    out += json_string(fields_[i].first) + ": " + fields_[i].second;
  }
  return out + "}";
}

std::string json_array::text() const {
  std::string out = "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ", ";
    out += items_[i];
  }
  return out + "]";
}
