// SPDX-License-Identifier: GPL-2.0-or-later
// Whole files as the tests read and write them: a missing file reads as
// empty, so a test compares what it expected with what is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string read_text(const std::string &path);
std::vector<uint8_t> read_bytes(const std::string &path);
std::vector<std::string> read_lines(const std::string &path);
void write_bytes(const std::string &path, const std::vector<uint8_t> &data);
