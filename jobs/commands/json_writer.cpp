// SPDX-License-Identifier: GPL-2.0-or-later
#include "json_writer.h"

#include <cstdio>

namespace {

// Builds JSON as text on one line, with no tree of values behind it. Strings pass through
// json_string, which checks them byte by byte and escapes what may not stand as it is. Each adding
// method of json_object turns its value into finished JSON and hands it to set, so text() has only
// to join the pieces.
void append_escape(std::string &out, unsigned code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there starts none: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
size_t utf8_sequence(std::string_view text, size_t at) {
  // Past the end this gives 0, which no range below accepts, so a sequence cut short fails without
  // a length test of its own.
  auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 would spell a code point below U+0800 in three bytes, and ED A0 would begin a
    // surrogate; the narrower second byte shuts out both.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t length = utf8_sequence(text, i)) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        append_escape(out, 0xDC00 + c);  // a byte that is no UTF-8: U+DC80 to U+DCFF
        ++i;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

// json must be finished JSON, as text() puts it in unchanged. The search through fields_ is what
// keeps keys unique.
json_object &json_object::set(const std::string &key, std::string json) {
  for (auto &field : fields_) {
    if (field.first == key) {
      field.second = std::move(json);
      return *this;
    }
  }
  fields_.emplace_back(key, std::move(json));
  return *this;
}

json_object &json_object::add(const std::string &key, std::string_view value) {
  return set(key, json_string(value));
}

json_object &json_object::add(const std::string &key, int64_t value) {
  return set(key, std::to_string(value));
}

json_object &json_object::add(const std::string &key, bool value) {
  return set(key, value ? "true" : "false");
}

json_object &json_object::add_null(const std::string &key) { return set(key, "null"); }

json_object &json_object::add_nulls(std::initializer_list<const char *> keys) {
  for (const char *key : keys) add_null(key);
  return *this;
}

json_object &json_object::add_json(const std::string &key, std::string json) {
  return set(key, std::move(json));
}

json_object &json_object::add_all(const json_object &other) {
  for (const auto &field : other.fields_) set(field.first, field.second);
  return *this;
}

std::string json_object::text() const {
  std::string out = "{";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    // Only the key is escaped here; escaping the value again would put quotes round numbers and
    // objects.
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
