// SPDX-License-Identifier: GPL-2.0-or-later
// Reading what a program printed as JSON: python3's json module parses the
// text, which must be one JSON value and nothing else, and gives back the
// value at a path of keys (and array indexes) as JSON text.
#pragma once

#include <string>
#include <vector>

// The value at path in json, as compact JSON ("72", "\"reflash\"", "true",
// "[...]"), or "PARSE ERROR: ..." / "NO SUCH FIELD" when there is none.
std::string json_at(const std::string &json, const std::vector<std::string> &path);
