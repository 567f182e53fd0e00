// SPDX-License-Identifier: GPL-2.0-or-later
// A whole input file in memory, for the cartlink command's jobs, which
// check what they send before they send any of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class whole_file_status { read, cannot_open, read_error, too_large };

// Reads path ("-": standard input) into bytes, at most limit bytes; a file
// with more is too_large. error gets the errno of a failed open or read.
whole_file_status read_whole_file(const std::string &path, uint64_t limit,
                                  std::vector<uint8_t> &bytes, int &error);

// The one-line message for a status other than read, naming the file and,
// for a failed open or read, the reason (error).
std::string whole_file_problem(whole_file_status status, const std::string &path, uint64_t limit,
                               int error);
